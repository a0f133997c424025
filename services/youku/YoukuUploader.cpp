/*
 * Signs a user in to Youku and uploads one video at a time through a chain of asynchronous steps
 * on the object's thread. Tokens come from the token endpoint, with a user-info call added after
 * login. An upload checks and hashes the file, asks the API to create an upload, resolves the
 * upload server to an IPv4 address, creates the file there, sends each slice the server asks for,
 * polls check until it reports done and then commits. Every step's handler captures generation_;
 * upload, failUpload and a finished commit bump it, so handlers of an abandoned upload return
 * without acting.
 */
#include "YoukuUploader.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <zlib.h>

#include <algorithm>

#include "Log.h"
#include "ServiceConfig.h"
#include "SettingsStore.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "youku";
// Milliseconds between checks while the server assembles the file.
constexpr const char* kCheckPauseKey = "youku_check_pause_ms";
constexpr int kDefaultCheckPauseMs = 2000;

bool debugLogging = false;  // main thread only; once on, on for good

QString hex(QByteArrayView bytes) {
    return QString::fromLatin1(QByteArray(bytes.data(), bytes.size()).toHex());
}

// QUrl::toPercentEncoding escapes every character outside the unreserved set, so a token or offset
// can be placed in a query string as is.
QString encoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Used only to put answers into debug log lines.
QString compact(const QVariantMap& answer) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(answer)).toJson(QJsonDocument::Compact));
}

QString text(const QVariant& value) {
    return value.toString();
}

// The text of an answer's "error": an object's description, type and code,
// or the text itself, with "error_description" when there is one.
QString errorText(const QVariantMap& answer) {
    // For example, {"error":{"type":"T","code":5},"error_description":"D"} gives "Youku refused: T
    // (code 5): D", and a plain "error":"E" gives "Youku refused: E".
    const QVariant error = answer.value(QStringLiteral("error"));
    QString why;
    if (error.typeId() == QMetaType::QVariantMap) {
        const QVariantMap details = error.toMap();
        why = text(details.value(QStringLiteral("description")));
        const QString type = text(details.value(QStringLiteral("type")));
        const QString code = text(details.value(QStringLiteral("code")));
        if (why.isEmpty()) why = type;
        if (!code.isEmpty()) why += QStringLiteral(" (code %1)").arg(code);
    } else {
        why = text(error);
    }
    const QString description = text(answer.value(QStringLiteral("error_description")));
    if (!description.isEmpty()) why = why.isEmpty() ? description : why + ": " + description;
    if (why.trimmed().isEmpty()) why = QStringLiteral("unknown error");
    return QStringLiteral("Youku refused: ") + why;
}

// The result-callback form of a failure, keyed error_info and error_desc. The delegate gets the
// type, desc and code form from failureResponseWithType instead.
QVariantMap failureResult(const QString& type, const QString& why) {
    return {{QStringLiteral("error_info"), type}, {QStringLiteral("error_desc"), why}};
}

}  // namespace

// Made on first call with the standard settings and never deleted.
YoukuUploader& YoukuUploader::sharedInstance() {
    static auto* instance = new YoukuUploader(SettingsStore::standard());
    return *instance;
}

// Token and API requests go through HttpClient. Slices use their own QNetworkAccessManager so
// their upload progress can be followed. The pause timer is single-shot and runs checkUpload again
// when it fires.
YoukuUploader::YoukuUploader(SettingsStore& settings, QObject* parent)
    : QObject(parent),
      settings_(settings),
      http_(new HttpClient(this)),
      sliceManager_(new QNetworkAccessManager(this)) {
    checkPause_.setSingleShot(true);
    connect(&checkPause_, &QTimer::timeout, this, &YoukuUploader::checkUpload);
}

YoukuUploader::~YoukuUploader() = default;

// Only stored; the token, user-info, create and commit requests send these values later.
void YoukuUploader::setClientID(const QString& clientId, const QString& clientSecret) {
    client_id_ = clientId;
    client_secret_ = clientSecret;
}

// The delegate form of a failure: desc, type and numeric code, passed unchanged to onFailure.
QVariantMap YoukuUploader::failureResponseWithType(const QString& desc, const QString& type,
                                                   int code) {
    return {{QStringLiteral("type"), type},
            {QStringLiteral("desc"), desc},
            {QStringLiteral("code"), code}};
}

QString YoukuUploader::apiAddress(const char* path) const {
    return ServiceConfig(settings_).youkuApiBase() + QLatin1String(path);
}

// Nothing happens when the delegate has already been destroyed.
void YoukuUploader::reportFailure(const QVariantMap& failure) {
    if (const auto delegate = delegate_.lock()) delegate->onFailure(failure);
}

// Returns true only for a JSON object without an "error" key. An empty or non-object body reports
// failure 1002 to the delegate here and returns false. An answer holding "error" only fills why,
// and the report is left to the caller.
bool YoukuUploader::checkResponse(const HttpResponse& response, QVariantMap& answer, QString& why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (response.body.trimmed().isEmpty() || error.error != QJsonParseError::NoError ||
        !document.isObject()) {
        why = response.body.trimmed().isEmpty()
                  ? QStringLiteral("the Youku server sent an empty answer (HTTP %1)")
                        .arg(response.status)
                  : QStringLiteral("the Youku server's answer (HTTP %1) is not a JSON object")
                        .arg(response.status);
        reportFailure(failureResponseWithType(QStringLiteral("Service exception occured"),
                                              QStringLiteral("SystemException"), 1002));
        return false;
    }
    answer = document.object().toVariantMap();
    if (answer.contains(QStringLiteral("error"))) {
        why = errorText(answer);
        return false;
    }
    return true;
}

// Reports to the delegate and, when set, to the result callback, which gets HttpClient's error
// text.
void YoukuUploader::connectionFailed(const HttpResponse& response, const Result& result) {
    reportFailure(failureResponseWithType(QStringLiteral("connect exception"),
                                          QStringLiteral("ConnectException"), 50002));
    if (result) result(false, failureResult(QStringLiteral("ConnectException"), response.error));
}

// Passes true for fetchName, so a successful token is followed by requestName, whose result adds
// youku_name.
void YoukuUploader::login(const QString& login, const QString& password, const QString& authorCode,
                          Result loginResult) {
    requestToken({{QStringLiteral("username"), login},
                  {QStringLiteral("password"), password},
                  {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                  {QStringLiteral("redirect_uri"), ServiceConfig(settings_).youkuRedirectAddress()},
                  {QStringLiteral("code"), authorCode}},
                 std::move(loginResult), true, QString());
}

// Passes the sent token along so that it survives an answer that omits a new one.
void YoukuUploader::refreshAccessToken(const QString& refreshToken, Result refreshResult) {
    requestToken({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                  {QStringLiteral("refresh_token"), refreshToken}},
                 std::move(refreshResult), false, refreshToken);
}

void YoukuUploader::requestToken(HttpClient::Form grant, Result result, bool fetchName,
                                 QString sentRefreshToken) {
    // The client credentials come first, and the grant's fields are appended after them.
    HttpClient::Form form{{QStringLiteral("client_id"), client_id_},
                          {QStringLiteral("client_secret"), client_secret_}};
    form += grant;
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    // request_ keeps the latest request so cancel can stop it.
    request_ = http_->postForm(
        QUrl(apiAddress("/v2/oauth2/token")), form,
        [this, result = std::move(result), fetchName,
         sentRefreshToken = std::move(sentRefreshToken)](const HttpResponse& response) {
            // answered() is false when no HTTP answer arrived; the delegate and the result both
            // get a connection failure.
            if (!response.answered()) {
                logLine(kTag, "token: " + response.error.toStdString());
                connectionFailed(response, result);
                return;
            }
            QVariantMap answer;
            QString why;
            if (!checkResponse(response, answer, why)) {
                logLine(kTag, "token: " + why.toStdString());
                if (result) result(false, failureResult(QStringLiteral("SystemException"), why));
                return;
            }
            if (text(answer.value(QStringLiteral("access_token"))).isEmpty()) {
                why = QStringLiteral("the Youku token answer has no access token");
                logLine(kTag, "token: " + why.toStdString());
                if (result) result(false, failureResult(QStringLiteral("SystemException"), why));
                return;
            }
            // The tokens are kept on the object; the create and commit requests later send
            // access_token_.
            access_token_ = text(answer.value(QStringLiteral("access_token")));
            expires_in_ = answer.value(QStringLiteral("expires_in")).toInt();
            refresh_token_ = text(answer.value(QStringLiteral("refresh_token")));
            token_type_ = text(answer.value(QStringLiteral("token_type")));
            // A server that keeps the refresh token may leave it out.
            if (refresh_token_.isEmpty()) refresh_token_ = sentRefreshToken;
            // Only login reaches requestName; a refresh returns both tokens directly.
            if (fetchName) {
                requestName(result);
                return;
            }
            if (result) {
                result(true, {{QStringLiteral("access_token"), access_token_},
                              {QStringLiteral("refresh_token"), refresh_token_}});
            }
        });
}

// Sent with the access token just obtained. Its failure fails the whole login, although the token
// is already stored.
void YoukuUploader::requestName(Result result) {
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    request_ = http_->postForm(
        QUrl(apiAddress("/v2/users/myinfo.json")),
        {{QStringLiteral("client_id"), client_id_},
         {QStringLiteral("access_token"), access_token_}},
        [this, result = std::move(result)](const HttpResponse& response) {
            if (!response.answered()) {
                logLine(kTag, "myinfo: " + response.error.toStdString());
                connectionFailed(response, result);
                return;
            }
            QVariantMap answer;
            QString why;
            if (!checkResponse(response, answer, why)) {
                logLine(kTag, "myinfo: " + why.toStdString());
                if (result) result(false, failureResult(QStringLiteral("SystemException"), why));
                return;
            }
            if (result) {
                result(true, {{QStringLiteral("access_token"), access_token_},
                              {QStringLiteral("refresh_token"), refresh_token_},
                              {QStringLiteral("youku_name"),
                               text(answer.value(QStringLiteral("name")))}});
            }
        });
}

// Picks one thing to stop, by what is active: a slice reply first, then a host lookup or a check
// pause, otherwise the last HttpClient request.
void YoukuUploader::cancel() {
    if (sliceReply_) {
        // Lets sliceFinished choose the "cancelled" text over the timeout text; both reach
        // failUpload through uploadAnswer as a connection failure.
        sliceCancelled_ = true;
        sliceReply_->abort();  // finishes it: the connection failure
        return;
    }
    // No handler of a lookup or a pause would report anything once stopped, so the failure is
    // reported here.
    if (hostLookup_ >= 0 || checkPause_.isActive()) {
        if (hostLookup_ >= 0) QHostInfo::abortHostLookup(hostLookup_);
        hostLookup_ = -1;
        checkPause_.stop();
        logLine(kTag, "upload cancelled");
        failUpload(failureResponseWithType(QStringLiteral("connect exception"),
                                           QStringLiteral("ConnectException"), 50002));
        return;
    }
    http_->cancel(request_);
}

void YoukuUploader::debugLog(const QString& line) const {
    if (debugLogging) logLine(kTag, ("[YoukuUploader] " + line).toStdString());
}

// Most failing upload paths end here: the pause stops, the file closes and the delegate hears
// once.
void YoukuUploader::failUpload(const QVariantMap& failure) {
    ++generation_;  // handlers still on their way see a finished upload
    checkPause_.stop();
    file_handle_.close();
    reportFailure(failure);
}

void YoukuUploader::upload(const QVariantMap& params, const QVariantMap& uploadInfo,
                           std::weak_ptr<YoukuUploaderDelegate> delegate) {
    // Drop the upload that runs, without a report.
    ++generation_;
    checkPause_.stop();
    // Stops the old lookup; the generation check would drop a late callback anyway.
    if (hostLookup_ >= 0) QHostInfo::abortHostLookup(hostLookup_);
    hostLookup_ = -1;
    if (sliceReply_) {
        QNetworkReply* reply = sliceReply_;
        sliceReply_ = nullptr;
        // Disconnected first, so aborting reaches no sliceFinished; deleteLater frees the reply
        // instead.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    http_->cancel(request_);
    file_handle_.close();

    // Per-upload state is reset before validation, so even a rejected upload starts from clean
    // tokens and offsets.
    delegate_ = std::move(delegate);
    upload_params_ = params;
    upload_info_ = uploadInfo;
    uploaded_bytes_ = 0;
    slice_task_id_ = 0;
    upload_token_.clear();
    upload_uri_.clear();
    upload_ip_.clear();
    upload_port_ = -1;

    const auto has = [](const QVariantMap& map, const char* key) {
        return !text(map.value(QLatin1String(key))).isEmpty();
    };
    // Either an access token or both username and password must be present, along with title, tags
    // and file name. Only their presence is checked; the create and commit requests send
    // access_token_ from the last token answer, not these params.
    const bool complete =
        !params.isEmpty() && !uploadInfo.isEmpty() &&
        (has(params, "access_token") || (has(params, "username") && has(params, "password"))) &&
        has(uploadInfo, "title") && has(uploadInfo, "tags") && has(uploadInfo, "file_name");
    if (!complete) {
        logLine(kTag, "upload: the upload parameters or the video information are incomplete");
        failUpload(failureResponseWithType(QStringLiteral("Necessary parameter missing"),
                                           QStringLiteral("SystemException"), 1012));
        return;
    }
    // checkUploadInfo reports its own failure.
    if (!checkUploadInfo()) return;
    // Turns on debug lines for this and every later upload; nothing turns them off.
    if (upload_info_.contains(QStringLiteral("debug"))) debugLogging = true;
    createUpload();
}

// Opens the file and keeps it open for slice reads until the upload ends. It adds file_md5 and
// file_size for the create request and ext for create_file.
bool YoukuUploader::checkUploadInfo() {
    const QString path = text(upload_info_.value(QStringLiteral("file_name")));
    const QFileInfo info(path);
    file_handle_.setFileName(path);
    if (!info.isFile() || !file_handle_.open(QIODevice::ReadOnly)) {
        logLine(kTag, "upload: cannot read the video " + path.toStdString() + ": " +
                          file_handle_.errorString().toStdString());
        failUpload(failureResponseWithType(QStringLiteral("The video clip does not exist"),
                                           QStringLiteral("FileNotFoundException"), 12002001));
        return false;
    }
    file_size_ = file_handle_.size();
    file_ext_ = info.suffix();
    // The digest reads the file in blocks; only one block is held at a time.
    QCryptographicHash md5(QCryptographicHash::Md5);
    // seek(0) rewinds after hashing. A failure of either step is reported like a missing file.
    if (!md5.addData(&file_handle_) || !file_handle_.seek(0)) {
        logLine(kTag, "upload: reading " + path.toStdString() +
                          " failed: " + file_handle_.errorString().toStdString());
        failUpload(failureResponseWithType(QStringLiteral("The video clip does not exist"),
                                           QStringLiteral("FileNotFoundException"), 12002001));
        return false;
    }
    upload_info_.insert(QStringLiteral("file_md5"), hex(md5.result()));
    upload_info_.insert(QStringLiteral("file_size"), QString::number(file_size_));
    upload_info_.insert(QStringLiteral("ext"), file_ext_);
    return true;
}

// The common gate for upload handlers. It returns false for a stale generation, for no answer (a
// connection failure) or for a bad body; true leaves the parsed object in answer.
bool YoukuUploader::uploadAnswer(quint64 generation, const HttpResponse& response, const char* step,
                                 QVariantMap& answer) {
    if (generation != generation_) return false;
    if (!response.answered()) {
        logLine(kTag, std::string(step) + ": " + response.error.toStdString());
        failUpload(failureResponseWithType(QStringLiteral("connect exception"),
                                           QStringLiteral("ConnectException"), 50002));
        return false;
    }
    QString why;
    if (!checkResponse(response, answer, why)) {
        logLine(kTag, std::string(step) + ": " + why.toStdString());
        // An empty answer was reported by checkResponse; report a refusal
        // too, or the caller would wait for ever.
        if (answer.contains(QStringLiteral("error"))) {
            failUpload(failureResponseWithType(why, QStringLiteral("SystemException"), 1002));
        } else {
            // Ends the upload without failUpload, because the delegate already heard 1002 from
            // checkResponse.
            ++generation_;
            file_handle_.close();
        }
        return false;
    }
    return true;
}

void YoukuUploader::createUpload() {
    debugLog(QStringLiteral("start upload"));
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    const auto info = [this](const char* key) {
        return text(upload_info_.value(QLatin1String(key)));
    };
    // The file_name sent is the full local path taken from upload_info_.
    request_ = http_->postForm(
        QUrl(apiAddress("/v2/uploads/create.json")),
        {{QStringLiteral("client_id"), client_id_},
         {QStringLiteral("access_token"), access_token_},
         {QStringLiteral("title"), info("title")},
         {QStringLiteral("tags"), info("tags")},
         {QStringLiteral("file_name"), info("file_name")},
         {QStringLiteral("file_md5"), info("file_md5")},
         {QStringLiteral("file_size"), info("file_size")}},
        [this, generation = generation_](const HttpResponse& response) {
            QVariantMap answer;
            if (!uploadAnswer(generation, response, "create", answer)) return;
            debugLog(QStringLiteral("create resp:") + compact(answer));
            upload_token_ = text(answer.value(QStringLiteral("upload_token")));
            upload_uri_ = text(answer.value(QStringLiteral("upload_server_uri")));
            // When instant_upload_ok is "yes", resolution skips create_file and the slices and
            // goes straight to check.
            resolveUploadServer(text(answer.value(QStringLiteral("instant_upload_ok"))) ==
                                QLatin1String("yes"));
        });
}

// Any failure here is reported to the delegate as a connection failure through failUpload.
void YoukuUploader::resolveUploadServer(bool instant) {
    // "upload_server_uri" is a host name, perhaps with a port.
    const QUrl server(QStringLiteral("http://") + upload_uri_);
    // port() is -1 when the URI names none, and realUrl then adds no port.
    upload_port_ = server.port();
    const QString host = server.host();
    const auto unresolved = [this](const QString& why) {
        logLine(kTag, "upload server " + upload_uri_.toStdString() + ": " + why.toStdString());
        failUpload(failureResponseWithType(QStringLiteral("connect exception"),
                                           QStringLiteral("ConnectException"), 50002));
    };
    if (upload_uri_.isEmpty() || !server.isValid() || host.isEmpty()) {
        unresolved(QStringLiteral("the create answer names no valid upload server"));
        return;
    }
    // The lookup id lets cancel and upload abort the lookup; the callback resets it to -1.
    hostLookup_ = QHostInfo::lookupHost(
        host, this, [this, instant, unresolved, generation = generation_](const QHostInfo& info) {
            if (generation != generation_) return;
            hostLookup_ = -1;
            const QList<QHostAddress> addresses = info.addresses();
            // Only IPv4 is used: a name with only IPv6 addresses fails like a lookup error, and
            // the first IPv4 address is taken.
            const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const auto& a) {
                return a.protocol() == QAbstractSocket::IPv4Protocol;
            });
            if (info.error() != QHostInfo::NoError || ipv4 == addresses.end()) {
                unresolved(info.error() != QHostInfo::NoError
                               ? info.errorString()
                               : QStringLiteral("the name has no IPv4 address"));
                return;
            }
            upload_ip_ = ipv4->toString();
            debugLog(QStringLiteral("upload ip:") + upload_ip_);
            if (instant) {
                debugLog(QStringLiteral("instant upload ok"));
                checkUpload();
                return;
            }
            createFile();
        });
}

QString YoukuUploader::realUrl(const QString& address) const {
    QString server = upload_ip_;
    if (upload_port_ > 0 && !server.contains(QLatin1Char(':')))
        server += QLatin1Char(':') + QString::number(upload_port_);
    return QString(address).replace(QLatin1String("upload_server_uri"), server);
}

void YoukuUploader::createFile() {
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    request_ = http_->postForm(
        QUrl(realUrl(QStringLiteral("http://upload_server_uri/create_file"))),
        {{QStringLiteral("upload_token"), upload_token_},
         {QStringLiteral("file_size"), QString::number(file_size_)},
         {QStringLiteral("ext"), text(upload_info_.value(QStringLiteral("ext")))},
         {QStringLiteral("slice_length"), QStringLiteral("1024")}},
        [this, generation = generation_](const HttpResponse& response) {
            // An unanswered reply goes through uploadAnswer only for its logging and failure
            // report. An answered reply is judged by status alone, and only 201 leads on to
            // newSlice.
            if (generation != generation_) return;
            if (!response.answered()) {
                QVariantMap unused;
                uploadAnswer(generation, response, "create_file", unused);
                return;
            }
            if (response.status != 201) {
                logLine(kTag, "create_file: the upload server answered HTTP " +
                                  std::to_string(response.status) + " instead of 201");
                debugLog(QStringLiteral("create fail:%1, resp:%2")
                             .arg(response.status)
                             .arg(QString::fromUtf8(response.body)));
                failUpload(failureResponseWithType(QStringLiteral("Service exception occured"),
                                                   QStringLiteral("SystemException"), 1002));
                return;
            }
            newSlice();
        });
}

// offset and length stay as the server's text, so sendSlice can both validate them and send them
// back unchanged.
void YoukuUploader::storeSlice(const QVariantMap& answer) {
    slice_task_id_ = answer.value(QStringLiteral("slice_task_id")).toLongLong();
    upload_offset_ = text(answer.value(QStringLiteral("offset")));
    upload_length_ = text(answer.value(QStringLiteral("length")));
}

// A missing or zero slice_task_id, or one forced to zero by "finished", ends the sending and moves
// on to check.
void YoukuUploader::nextSliceOrCheck() {
    if (slice_task_id_ == 0) {
        debugLog(QStringLiteral("upload finish"));
        checkUpload();
        return;
    }
    debugLog(QStringLiteral("continue upload"));
    sendSlice();
}

// Asks for the first slice to send. Its answer is handled like an upload_slice answer: storeSlice,
// then "finished".
void YoukuUploader::newSlice() {
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    request_ =
        http_->get(QUrl(realUrl(QStringLiteral("http://upload_server_uri/gupload/new_slice")) +
                        QStringLiteral("?upload_token=") + encoded(upload_token_)),
                   [this, generation = generation_](const HttpResponse& response) {
                       QVariantMap answer;
                       if (!uploadAnswer(generation, response, "new_slice", answer)) return;
                       storeSlice(answer);
                       // "finished" forces the task id to zero even when the answer names one.
                       if (answer.value(QStringLiteral("finished")).toBool()) slice_task_id_ = 0;
                       nextSliceOrCheck();
                   });
}

void YoukuUploader::sendSlice() {
    bool offsetOk = false;
    bool lengthOk = false;
    const qint64 offset = upload_offset_.toLongLong(&offsetOk);
    const qint64 length = upload_length_.toLongLong(&lengthOk);
    // Only this slice is held in memory; a slice beyond the file is refused.
    if (!offsetOk || !lengthOk || offset < 0 || length <= 0 || offset > file_size_ ||
        length > file_size_ - offset) {
        logLine(kTag, "upload_slice: the server asked for " + upload_length_.toStdString() +
                          " bytes at " + upload_offset_.toStdString() + " of a file of " +
                          std::to_string(file_size_) + " bytes");
        failUpload(failureResponseWithType(QStringLiteral("Service exception occured"),
                                           QStringLiteral("SystemException"), 1002));
        return;
    }
    QByteArray slice;
    if (file_handle_.seek(offset)) slice = file_handle_.read(length);
    // A short read, or a failed seek that leaves the slice empty, is reported like a missing file.
    if (slice.size() != length) {
        logLine(kTag, "upload_slice: reading the video failed: " +
                          file_handle_.errorString().toStdString());
        failUpload(failureResponseWithType(QStringLiteral("The video clip does not exist"),
                                           QStringLiteral("FileNotFoundException"), 12002001));
        return;
    }
    // The zlib CRC-32 of the slice bytes, sent as lowercase hexadecimal without leading zeros.
    uLong crc = crc32_z(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(slice.constData()),
                  static_cast<z_size_t>(slice.size()));
    const QString address = realUrl(QStringLiteral("http://upload_server_uri/upload_slice")) +
                            // Joined, not arg()-ed: an encoded value may hold "%2".
                            QStringLiteral("?upload_token=") + encoded(upload_token_) +
                            QStringLiteral("&slice_task_id=") + QString::number(slice_task_id_) +
                            QStringLiteral("&offset=") + encoded(upload_offset_) +
                            QStringLiteral("&length=") + encoded(upload_length_) +
                            QStringLiteral("&crc=") +
                            QString::number(static_cast<qulonglong>(crc), 16);
    // The slice bytes form the whole body under the multipart content type. The transfer timeout
    // comes from the configured request timeout.
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("multipart/form-data; boundary=***** "));
    request.setTransferTimeout(static_cast<int>(ServiceConfig(settings_).requestTimeout().count()));
    // slice_sent_ restarts for each slice, because uploadProgress counts from zero for each reply.
    slice_sent_ = 0;
    sliceCancelled_ = false;
    QNetworkReply* reply = sliceManager_->post(request, slice);
    sliceReply_ = reply;
    // Only growth in the sent count is passed on, so each byte is added once, and a reply that is
    // no longer current is ignored.
    connect(reply, &QNetworkReply::uploadProgress, this, [this, reply](qint64 sent, qint64) {
        if (reply != sliceReply_ || sent <= slice_sent_) return;
        const qint64 added = sent - slice_sent_;
        slice_sent_ = sent;
        didSendBytes(added);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { sliceFinished(reply); });
}

// The reply is always freed later. One that is no longer sliceReply_ is otherwise ignored.
void YoukuUploader::sliceFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != sliceReply_) return;
    sliceReply_ = nullptr;
    HttpResponse response;
    // The status stays 0 when no HTTP answer arrived. The error text set below then goes with it
    // into uploadAnswer.
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen()) response.body = reply->readAll();
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Ended by cancel() or by the transfer timeout: no answer either way.
        response.status = 0;
        response.error =
            sliceCancelled_ ? QStringLiteral("cancelled")
                            : QStringLiteral("no answer from the upload server within the timeout");
    } else if (response.status == 0) {
        response.error = reply->errorString();
    }
    QVariantMap answer;
    // The current generation is passed, so only the answer itself is judged here; staleness was
    // settled by the reply comparison.
    if (!uploadAnswer(generation_, response, "upload_slice", answer)) return;
    debugLog(QStringLiteral("upload slice resp:") + compact(answer));
    storeSlice(answer);
    // The server's "transferred" count is reported as progress, alongside the locally summed bytes
    // from didSendBytes.
    reportProgress(answer.value(QStringLiteral("transferred")).toLongLong());
    if (answer.value(QStringLiteral("finished")).toBool()) slice_task_id_ = 0;
    nextSliceOrCheck();
}

// uploaded_bytes_ sums the sent bytes over all slices of this upload and is reset only by upload.
void YoukuUploader::didSendBytes(qint64 bytes) {
    uploaded_bytes_ += bytes;
    reportProgress(uploaded_bytes_);
}

// For a 2000-byte file, 500 bytes give 25 and 3000 give 100; an empty file always reports 100.
void YoukuUploader::reportProgress(qint64 bytes) {
    // A server's "transferred" beyond the file is held at 100 too.
    const qint64 percent =
        file_size_ > 0 ? std::clamp<qint64>(bytes, 0, file_size_) * 100 / file_size_ : 100;
    if (const auto delegate = delegate_.lock())
        delegate->onProgressUpdate(static_cast<int>(percent));
}

// Also the pause timer's target, so a status 2 or 3 answer comes back here after the pause.
void YoukuUploader::checkUpload() {
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    request_ = http_->get(
        QUrl(realUrl(QStringLiteral("http://upload_server_uri/check")) +
             QStringLiteral("?upload_token=") + encoded(upload_token_)),
        [this, generation = generation_](const HttpResponse& response) {
            QVariantMap answer;
            if (!uploadAnswer(generation, response, "check", answer)) return;
            debugLog(QStringLiteral("check resp:") + compact(answer));
            const QString ip = text(answer.value(QStringLiteral("upload_server_ip")));
            // An ip in the answer replaces the resolved one for later check and commit addresses.
            if (!ip.isEmpty()) upload_ip_ = ip;
            const int status = answer.value(QStringLiteral("status")).toInt();
            debugLog(QStringLiteral("check status:%1").arg(status));
            switch (status) {
                case 1:
                    commitUpload();
                    return;
                case 2:
                case 3: {
                    // Still assembling: check again later without blocking.
                    const int64_t pause = settings_.hasKey(kCheckPauseKey)
                                              ? settings_.integerForKey(kCheckPauseKey)
                                              : kDefaultCheckPauseMs;
                    checkPause_.start(
                        static_cast<int>(std::clamp<int64_t>(pause, 0, 24LL * 3600 * 1000)));
                    return;
                }
                // Any other status, including a missing one read as 0, fails the upload.
                default:
                    logLine(kTag,
                            "check: the upload server reports status " + std::to_string(status));
                    failUpload(failureResponseWithType(QStringLiteral("Service exception occured"),
                                                       QStringLiteral("SystemException"), 1002));
                    return;
            }
        });
}

// Sends upload_ip_, which the last check answer may have replaced.
void YoukuUploader::commitUpload() {
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    request_ =
        http_->postForm(QUrl(apiAddress("/v2/uploads/commit.json")),
                        {{QStringLiteral("client_id"), client_id_},
                         {QStringLiteral("access_token"), access_token_},
                         {QStringLiteral("upload_token"), upload_token_},
                         {QStringLiteral("upload_server_ip"), upload_ip_}},
                        [this, generation = generation_](const HttpResponse& response) {
                            QVariantMap answer;
                            if (!uploadAnswer(generation, response, "commit", answer)) return;
                            // Ends the upload before telling the delegate, so no late handler acts
                            // on it. If the delegate is gone, nobody is told.
                            ++generation_;
                            file_handle_.close();
                            const auto delegate = delegate_.lock();
                            if (!delegate) return;
                            delegate->onProgressUpdate(100);
                            delegate->onSuccess(text(answer.value(QStringLiteral("video_id"))));
                        });
}

}  // namespace trevalo
