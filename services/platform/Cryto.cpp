/*
 * Returns the MD5 hex digest of a text's UTF-8 bytes.
 */
#include "Cryto.h"

#include <QCryptographicHash>

namespace trevalo {

QString md5Encrypt(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

}  // namespace trevalo
