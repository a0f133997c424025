// Digests of texts.
#pragma once

#include <QString>

namespace trevalo {

// The MD5 digest of the text's UTF-8 bytes as 32 lower-case hexadecimal
// digits. Any thread.
QString md5Encrypt(const QString& text);

}  // namespace trevalo
