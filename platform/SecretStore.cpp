/*
 * Keeps named secrets, each a key mapped to a string, either in a secret service reached through
 * QtKeychain on the session bus or in a JSON file that only the user may read. The first read or
 * write picks the backend: the secret service when the session bus has one running or can start
 * one, else the file. A keychain failure that shows the service cannot keep secrets moves the
 * store to the file for the rest of its life. A successful keychain write or delete also removes
 * that key from the file. An empty value deletes the key, and results reach the caller through a
 * Completion.
 */
#include "SecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qt6keychain/keychain.h>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "AppFolders.h"
#include "ErrorText.h"
#include "Log.h"

namespace trevalo {
namespace {

// Tag on every log line this store writes.
constexpr const char* kTag = "secrets";

// Names of the services QtKeychain can keep secrets in.
const QStringList& secretServiceNames() {
    // Any one of these being present or startable is enough for whyNoSecretService.
    static const QStringList names{QStringLiteral("org.freedesktop.secrets"),
                                   QStringLiteral("org.kde.kwalletd6"),
                                   QStringLiteral("org.kde.kwalletd5")};
    return names;
}

// Empty when the session bus has a secret service (running or started on
// demand); else why not.
std::string whyNoSecretService() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        return "no session bus" + (why.isEmpty() ? std::string() : " (" + why.toStdString() + ")");
    }
    QDBusConnectionInterface* names = bus.interface();
    if (!names) return "no session bus";
    // Services the bus can start on demand count as present, so a keyring that is not running yet
    // does not send secrets to the file.
    const QStringList activatable = names->activatableServiceNames().value();
    for (const QString& name : secretServiceNames()) {
        if (names->isServiceRegistered(name).value() || activatable.contains(name)) return {};
    }
    return "no secret service on the session bus";
}

// A keychain failure that means the service cannot keep secrets at all, as
// opposed to a refusal (a locked keyring, a denied prompt).
bool serviceUnusable(QKeychain::Error error) {
    // Only these errors switch to the file; any other error, such as a refusal, is reported to the
    // caller and nothing falls back.
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError;
}

}  // namespace

struct SecretStore::Impl {
    Impl(std::filesystem::path f, std::string s) : file(std::move(f)), service(std::move(s)) {}

    // Main thread only.
    QObject context;  // receives the jobs' signals and queued completions
    std::filesystem::path file;
    std::string service;
    // Stays Undecided until the first read or write; decide() sets it once, and afterwards only
    // useFile() changes it, always to File.
    Backend backend = Backend::Undecided;
    std::string fileReason;  // why the file is used

    void decide() {
        if (backend != Backend::Undecided) return;
        fileReason = whyNoSecretService();
        backend = fileReason.empty() ? Backend::SecretService : Backend::File;
    }

    void useFile(const std::string& reason) {
        backend = Backend::File;
        fileReason = reason;
    }

    // Once per process, whichever store uses a file first.
    void warnOnce() {
        // Static, so it is shared by every SecretStore; exchange() lets only the first caller log
        // even when two stores race.
        static std::atomic<bool> warned{false};
        if (warned.exchange(true)) return;
        logLine(kTag, fileReason + ": passwords and tokens are kept in " + file.string() +
                          ", readable only by you");
    }

    // File results are computed at once but handed over through the event loop of the thread that
    // owns `context`, so the completion never runs inside read() or write().
    void later(Completion completion, Result result) {
        QMetaObject::invokeMethod(
            &context,
            [completion = std::move(completion), result = std::move(result)] {
                if (completion) completion(result);
            },
            Qt::QueuedConnection);
    }

    // The file's entries; nullopt with `error` set when it cannot be read.
    std::optional<QJsonObject> loadFile(std::string& error) {
        // O_NOFOLLOW makes a symlink at the path an error instead of being followed; a missing
        // file (ENOENT) means no entries and is not an error.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT) return QJsonObject();
            error = "cannot read " + file.string() + ": " + systemErrorText(errno);
            return std::nullopt;
        }
        struct stat st {};
        // Any group or other bit counts: mode 0644 & 077 gives 044, so the file is changed to
        // 0600. A failed fstat or fchmod is ignored and the read goes on.
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
            // Someone widened it: only the user may read secrets.
            if (::fchmod(fd, 0600) == 0) {
                logLine(kTag, file.string() + " could be read by others; now only its owner may");
            }
        }
        QByteArray bytes;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
        // errno is saved before close(), which could overwrite it.
        const int readError = n < 0 ? errno : 0;
        ::close(fd);
        if (readError != 0) {
            error = "cannot read " + file.string() + ": " + systemErrorText(readError);
            return std::nullopt;
        }
        // A file holding only whitespace is read as no entries, not as bad JSON.
        if (bytes.trimmed().isEmpty()) return QJsonObject();
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        // Since fileWrite loads before it saves, a file that is not a JSON object makes every
        // write fail instead of being overwritten.
        if (!document.isObject()) {
            error = file.string() + " is not a JSON object";
            return std::nullopt;
        }
        return document.object();
    }

    // Writes the entries to a new file readable only by the user, then puts
    // it in place; no entries remove the file. Empty on success, else why.
    std::string saveFile(const QJsonObject& entries) {
        std::error_code ec;
        // Removing a file that is already gone leaves `ec` clear, so this still succeeds.
        if (entries.isEmpty()) {
            std::filesystem::remove(file, ec);
            return ec ? "cannot remove " + file.string() + ": " + ec.message() : std::string();
        }
        // Errors here are ignored; if the folder is missing, mkostemp fails below and reports it.
        std::filesystem::create_directories(file.parent_path(), ec);
        // mkostemp replaces the X's in place; the temporary sits beside the target so rename() can
        // replace the target in a single step.
        std::string temporary = file.string() + ".XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
        if (fd < 0)
            return "cannot write in " + file.parent_path().string() + ": " + systemErrorText(errno);
        const QByteArray bytes = QJsonDocument(entries).toJson(QJsonDocument::Indented);
        const char* data = bytes.constData();
        size_t left = static_cast<size_t>(bytes.size());
        int error = 0;
        // Loops over partial writes and retries when a signal interrupts the write.
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
        if (error == 0 && ::fchmod(fd, 0600) != 0) error = errno;
        // The data is flushed to disk before the rename, so the target path holds either the old
        // or the new entries.
        if (error == 0 && ::fsync(fd) != 0) error = errno;
        // close() always runs; its error counts only if nothing failed before it.
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
        // On any failure the temporary file is removed and the old file stays as it was.
        if (error != 0) {
            ::unlink(temporary.c_str());
            return "cannot write " + file.string() + ": " + systemErrorText(error);
        }
        return {};
    }

    // A missing file or a missing key both give ok with an empty value: value() of an absent key
    // converts to an empty string.
    Result fileRead(const std::string& key) {
        Result result;
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            result.ok = true;
            return result;
        }
        const auto entries = loadFile(result.error);
        if (!entries) return result;
        // Only file mode warns; reads that fall back after the keychain's EntryNotFound happen
        // while the backend is still SecretService.
        if (backend == Backend::File) warnOnce();
        result.ok = true;
        result.value = entries->value(QString::fromStdString(key)).toString().toStdString();
        return result;
    }

    Result fileWrite(const std::string& key, const std::string& value) {
        Result result;
        auto entries = loadFile(result.error);
        if (!entries) return result;
        const QString name = QString::fromStdString(key);
        // Deleting a key the file lacks succeeds without rewriting the file.
        if (value.empty()) {
            if (!entries->contains(name)) {
                result.ok = true;
                return result;
            }
            entries->remove(name);
        } else {
            entries->insert(name, QString::fromStdString(value));
            // Non-empty values only arrive here in file mode, either from write() or after
            // useFile(), so the warning is given only there.
            warnOnce();
        }
        // The whole map is rewritten, so each change replaces the entire file.
        result.error = saveFile(*entries);
        result.ok = result.error.empty();
        return result;
    }

    // After the secret service took the key: no stale copy stays in the file.
    void dropFromFile(const std::string& key) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) return;
        // A failure here is only logged; the caller still gets the secret service's success.
        const Result dropped = fileWrite(key, {});
        if (!dropped.ok) logLine(kTag, dropped.error);
    }

    void keychainRead(const std::string& key, Completion completion) {
        auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service), &context);
        job->setKey(QString::fromStdString(key));
        QObject::connect(job, &QKeychain::Job::finished, &context,
                         [this, key, completion = std::move(completion)](QKeychain::Job* done) {
                             auto* read = static_cast<QKeychain::ReadPasswordJob*>(done);
                             Result result;
                             // Success gives the text. A missing entry is looked up in the file.
                             // An unusable service moves the store to the file and reads from it.
                             // Any other error is passed on.
                             if (done->error() == QKeychain::NoError) {
                                 result.ok = true;
                                 result.value = read->textData().toStdString();
                             } else if (done->error() == QKeychain::EntryNotFound) {
                                 // Kept while no secret service ran, perhaps.
                                 result = fileRead(key);
                             } else if (serviceUnusable(done->error())) {
                                 useFile("the secret service failed (" +
                                         done->errorString().toStdString() + ")");
                                 result = fileRead(key);
                             } else {
                                 result.error = "the secret service did not give \"" + key +
                                                "\": " + done->errorString().toStdString();
                             }
                             if (completion) completion(result);
                         });
        job->start();
    }

    void keychainWrite(const std::string& key, const std::string& value, Completion completion) {
        QKeychain::Job* job = nullptr;
        const QString name = QString::fromStdString(service);
        // An empty value becomes a delete job, matching the file's rule that empty means remove.
        if (value.empty()) {
            job = new QKeychain::DeletePasswordJob(name, &context);
        } else {
            auto* write = new QKeychain::WritePasswordJob(name, &context);
            write->setTextData(QString::fromStdString(value));
            job = write;
        }
        job->setKey(QString::fromStdString(key));
        QObject::connect(
            job, &QKeychain::Job::finished, &context,
            [this, key, value, completion = std::move(completion)](QKeychain::Job* done) {
                Result result;
                const QKeychain::Error error = done->error();
                // Deleting an absent entry counts as success, and after success any copy of the
                // key is removed from the file.
                if (error == QKeychain::NoError ||
                    (value.empty() && error == QKeychain::EntryNotFound)) {
                    dropFromFile(key);
                    result.ok = true;
                } else if (serviceUnusable(error)) {
                    useFile("the secret service failed (" + done->errorString().toStdString() +
                            ")");
                    result = fileWrite(key, value);
                } else {
                    result.error = "the secret service did not keep \"" + key +
                                   "\": " + done->errorString().toStdString();
                }
                if (completion) completion(result);
            });
        job->start();
    }
};

// One store per process; the service name includes the absolute home folder, so stores with
// different homes keep separate keychain entries.
SecretStore& SecretStore::standard() {
    static SecretStore store(AppFolders::home() / "secrets.json",
                             "trevalo:" + std::filesystem::absolute(AppFolders::home()).string());
    return store;
}

SecretStore::SecretStore(std::filesystem::path file, std::string service)
    : impl_(std::make_unique<Impl>(std::move(file), std::move(service))) {}

SecretStore::~SecretStore() = default;

void SecretStore::read(const std::string& key, Completion completion) {
    impl_->decide();
    if (impl_->backend == Backend::SecretService) {
        impl_->keychainRead(key, std::move(completion));
        return;
    }
    // fileRead runs now; only its result is queued.
    impl_->later(std::move(completion), impl_->fileRead(key));
}

void SecretStore::write(const std::string& key, const std::string& value, Completion completion) {
    impl_->decide();
    if (impl_->backend == Backend::SecretService) {
        impl_->keychainWrite(key, value, std::move(completion));
        return;
    }
    impl_->later(std::move(completion), impl_->fileWrite(key, value));
}

// Writes the pairs one after another, each started from the previous completion, and stops at the
// first failure. With a, b, c where b fails, a stays written, the completion gets b's error and c
// is never tried. The store must outlive the chain, since the callbacks capture `this`.
void SecretStore::write(std::vector<std::pair<std::string, std::string>> values,
                        Completion completion) {
    if (values.empty()) {
        // An empty list, or the end of a chain, completes with ok through the queue.
        impl_->later(std::move(completion), Result{true, {}, {}});
        return;
    }
    // The pair is copied out before erase() frees its slot.
    auto [key, value] = values.front();
    values.erase(values.begin());
    write(key, value,
          [this, rest = std::move(values),
           completion = std::move(completion)](const Result& result) mutable {
              if (!result.ok) {
                  if (completion) completion(result);
                  return;
              }
              write(std::move(rest), std::move(completion));
          });
}

// Undecided until the first read or write.
SecretStore::Backend SecretStore::backend() const {
    return impl_->backend;
}

const std::filesystem::path& SecretStore::file() const {
    return impl_->file;
}

}  // namespace trevalo
