/*
 * Reads the setting defaults out of an XML property list. PlistReader walks the document with one
 * QXmlStreamReader, always one start element at a time. It expects a "plist" root holding a
 * "dict", looks in that dictionary for the "PreferenceSpecifiers" array, and turns each entry's
 * "Key" string and scalar "DefaultValue" into one map item. rootPlist supplies the built-in bytes
 * that defaultsFromPlist is usually given.
 */
#include "SettingsBundle.h"

#include <QXmlStreamReader>
#include <optional>

#include "Resources.h"

namespace trevalo {

namespace {

class PlistReader {
  public:
    explicit PlistReader(const QByteArray& data) : xml_(data) {}

    // Returns an empty map unless the document opens with "plist" and then "dict". If the reader
    // has an error after the specifiers are read, the partial result is discarded.
    SettingsBundle::Defaults readDefaults() {
        SettingsBundle::Defaults defaults;
        if (!nextStart() || xml_.name() != u"plist" || !nextStart() || xml_.name() != u"dict") {
            return defaults;
        }
        // The root dictionary: find "PreferenceSpecifiers".
        while (nextStart()) {
            // A child of the root dictionary that is not a key ends the scan. Nothing has been
            // collected by then, since only readSpecifiers fills the map.
            if (xml_.name() != u"key") return defaults;
            // readElementText leaves the reader on the key's end tag, so the next nextStart lands
            // on the value that pairs with it.
            const QString key = xml_.readElementText();
            if (!nextStart()) return defaults;
            if (key == u"PreferenceSpecifiers" && xml_.name() == u"array") {
                readSpecifiers(defaults);
                return xml_.hasError() ? SettingsBundle::Defaults{} : defaults;
            }
            // Other values are skipped whole, so nested dicts and arrays are never taken for root
            // keys.
            xml_.skipCurrentElement();
        }
        return defaults;
    }

  private:
    // Moves to the next start element inside the current one; false at its end.
    bool nextStart() { return xml_.readNextStartElement(); }

    // Elements that are not dicts are skipped. Inside an entry, a repeated "Key" or "DefaultValue"
    // replaces the earlier one, and a DefaultValue that cannot be read clears a value read before
    // it. When two entries share a key, the later entry's default wins.
    void readSpecifiers(SettingsBundle::Defaults& defaults) {
        while (nextStart()) {
            if (xml_.name() != u"dict") {
                xml_.skipCurrentElement();
                continue;
            }
            std::optional<std::string> key;
            std::optional<SettingsStore::Value> value;
            while (nextStart()) {
                if (xml_.name() != u"key") {
                    xml_.skipCurrentElement();
                    continue;
                }
                const QString name = xml_.readElementText();
                // A key with no value after it ends this entry's scan.
                if (!nextStart()) break;
                // A "Key" whose value is not a string is skipped, so the entry has no key and adds
                // nothing.
                if (name == u"Key" && xml_.name() == u"string") {
                    key = xml_.readElementText().toStdString();
                } else if (name == u"DefaultValue") {
                    value = readScalar();
                } else {
                    xml_.skipCurrentElement();
                }
            }
            if (key && value) defaults[*key] = *value;
        }
    }

    // Maps the tag under the reader to a value. For example, <integer> 42 </integer> is trimmed
    // and gives int64 42, while "4.2" inside <integer> fails and gives nothing. Other tags, such
    // as date, data or dict, are skipped and give nothing.
    std::optional<SettingsStore::Value> readScalar() {
        const auto tag = xml_.name().toString();
        if (tag == u"true" || tag == u"false") {
            // <true/> and <false/> have no text, so they are skipped to move past their end tag.
            xml_.skipCurrentElement();
            return SettingsStore::Value{tag == u"true"};
        }
        if (tag == u"string") return SettingsStore::Value{xml_.readElementText().toStdString()};
        bool ok = false;
        if (tag == u"integer") {
            const qlonglong n = xml_.readElementText().trimmed().toLongLong(&ok);
            if (ok) return SettingsStore::Value{static_cast<int64_t>(n)};
            return std::nullopt;
        }
        if (tag == u"real") {
            const double d = xml_.readElementText().trimmed().toDouble(&ok);
            if (ok) return SettingsStore::Value{d};
            return std::nullopt;
        }
        xml_.skipCurrentElement();
        return std::nullopt;
    }

    QXmlStreamReader xml_;
};

}  // namespace

// Copies the resource's bytes into a QByteArray that the caller owns.
QByteArray SettingsBundle::rootPlist() {
    const auto bytes = resourceData("Settings.bundle/Root.plist");
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

SettingsBundle::Defaults SettingsBundle::defaultsFromPlist(const QByteArray& plist) {
    PlistReader reader(plist);
    return reader.readDefaults();
}

}  // namespace trevalo
