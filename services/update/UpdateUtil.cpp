/*
 * Sends a GET for the update record, sorts the reply into Update, UpToDate or Failed and passes
 * the result on. checkForUpdate runs this on one object built on first use and maps the outcome
 * onto the Block callback. The record's fields may arrive as numbers or as text, so both helpers
 * accept either.
 */
#include "UpdateUtil.h"

#include <QJsonObject>

#include <optional>

#include "Log.h"
#include "PlatformApi.h"
#include "ServiceConfig.h"
#include "SettingsStore.h"

namespace trevalo {

namespace {

constexpr const char* kTag = "update";

// A number given as a JSON number or as its decimal text.
std::optional<qint64> integer(const QJsonValue& value) {
    // A fractional number is truncated toward zero: 12.9 gives 12.
    if (value.isDouble()) return static_cast<qint64>(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        // Surrounding spaces are trimmed, so " 42 " gives 42, while "4.2" is rejected.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok) return number;
    }
    return std::nullopt;
}

QString text(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    // Up to 15 significant digits: 1.5 gives "1.5", and 123 gives "123".
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 15);
    return QString();
}

}  // namespace

UpdateUtil::UpdateUtil(SettingsStore& settings, QObject* parent)
    : QObject(parent), api_(new PlatformApi(settings, this)) {}

void UpdateUtil::check(int installedBuild, Done done) {
    api_->get(QStringLiteral("pushversion/type/2"), PlatformData::Required,
              [installedBuild, done = std::move(done)](const PlatformReply& reply) {
                  Outcome outcome;
                  // A failed request keeps the default kind, Failed.
                  if (reply.outcome == PlatformReply::Outcome::Failed) {
                      outcome.why = reply.message;
                      done(outcome);
                      return;
                  }
                  outcome.kind = Outcome::Kind::UpToDate;
                  // A refused reply counts as up to date, with the server's message kept in `why`.
                  if (!reply.ok()) {
                      outcome.why = reply.message;
                      done(outcome);
                      return;
                  }
                  const QJsonObject data = reply.data.toObject();
                  // Example: with installedBuild 120, a version_code_int of "121" gives Update,
                  // while 120 keeps UpToDate.
                  const std::optional<qint64> newest = integer(data.value("version_code_int"));
                  if (!newest) {
                      outcome.kind = Outcome::Kind::Failed;
                      outcome.why = QStringLiteral("the answer names no build number");
                  } else if (*newest > installedBuild) {
                      outcome.kind = Outcome::Kind::Update;
                      outcome.message = text(data.value("version_num_str")) + '\n' +
                                        text(data.value("version_changelog")) + '\n' +
                                        text(data.value("version_updatetime"));
                      outcome.downloadUrl = text(data.value("version_downloadurl"));
                      // Only a value above 3 forces the update: 4 forces it and 3 does not. A
                      // missing or non-numeric value counts as 0.
                      outcome.forced = integer(data.value("version_force_update")).value_or(0) > 3;
                  }
                  done(outcome);
              });
}

void UpdateUtil::checkForUpdate(Block block) {
    // Built once, with no parent, and never deleted, so it is never destroyed before its reply
    // arrives.
    static auto* util = new UpdateUtil(SettingsStore::standard());
    util->check(ServiceConfig::buildNumber(), [block = std::move(block)](const Outcome& outcome) {
        switch (outcome.kind) {
            case Outcome::Kind::Update:
                block(outcome.message, outcome.downloadUrl, outcome.forced);
                return;
            case Outcome::Kind::UpToDate:
                block(QString(), QString(), false);
                return;
            case Outcome::Kind::Failed:
                // A failed check only logs, and `block` never runs.
                logLine(kTag, "no update check: " + outcome.why.toStdString());
                return;
        }
    });
}

}  // namespace trevalo
