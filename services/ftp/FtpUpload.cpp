#include "FtpUpload.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ErrorText.h"
#include "FtpHeaderLine.h"
#include "Log.h"

namespace {

using trevalo::logLine;

constexpr const char* kTag = "ftp";
constexpr std::size_t kAccountSize = 68;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;

// The one process-wide record.
struct ftp_upload_state {
    // "name:password"; guarded by uploadMutex().
    char account[kAccountSize];
    // The local file during an upload; guarded by uploadMutex().
    FilePtr file;
    // Bytes that count as delivered; written by the upload thread (and by
    // ftp_set_account under uploadMutex()), read by any thread.
    std::atomic<int64_t> uploaded;
    // The file's size; written as `uploaded`, read by any thread.
    std::atomic<int64_t> total;
    // Non-zero asks the upload to stop; written by any thread, cleared by
    // the upload thread when it starts.
    std::atomic<int> cancel;
};

constinit ftp_upload_state state{};
// Non-zero: passive mode; written by ftp_set_passive on any thread, read by
// the upload thread.
constinit std::atomic<int> passiveMode{0};
// The errno of a failed local read; the upload thread's (under
// uploadMutex()).
constinit int readErrno = 0;

// Held for a whole upload: one upload at a time, and an account change or
// ftp_release waits for a running upload.
std::mutex& uploadMutex() {
    static std::mutex m;
    return m;
}

// Why the last upload or account change failed; guarded by errorMutex().
std::mutex& errorMutex() {
    static std::mutex m;
    return m;
}
std::string& lastError() {
    static std::string text;
    return text;
}

// Logs without letting a failure out: for the catch blocks at the C boundary.
void logQuietly(const char* text) noexcept {
    try {
        logLine(kTag, text);
    } catch (...) {
    }
}

// Keeps `text` for ftp_last_error and logs it unless `logged` already.
void setLastError(const std::string& text, bool logged = false) {
    {
        std::lock_guard lock(errorMutex());
        lastError() = text;
    }
    if (!text.empty() && !logged) logLine(kTag, text);
}

size_t headerStep(char* line, size_t size, size_t count, void* userdata) noexcept {
    const size_t length = size * count;
    if (const auto value = trevalo::ftp::contentLength(line, length))
        *static_cast<int64_t*>(userdata) = *value;
    return length;
}

size_t discardStep(char*, size_t size, size_t count, void*) noexcept {
    return size * count;
}

size_t readStep(char* buffer, size_t size, size_t count, void* userdata) noexcept {
    auto* record = static_cast<ftp_upload_state*>(userdata);
    FILE* file = record->file.get();
    if (std::ferror(file) || record->cancel.load() != 0) return CURL_READFUNC_ABORT;
    errno = 0;
    const size_t read = std::fread(buffer, size, count, file);
    // A short read that failed is not the end of the file.
    if (std::ferror(file)) {
        readErrno = errno;
        return CURL_READFUNC_ABORT;
    }
    record->uploaded.fetch_add(static_cast<int64_t>(read * size));
    return read * size;
}

// Notices a cancel while the server is silent too (no read is asked for then).
int cancelStep(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<ftp_upload_state*>(userdata)->cancel.load() != 0 ? 1 : 0;
}

// libcurl's text for `code` and the server's last reply code. libcurl's own
// detail only for failures before any data connection: later it may hold an
// unrelated note from setting up active mode.
std::string curlText(CURL* easy, CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            if (*detail) text += std::string(": ") + detail;
            break;
        default:
            break;
    }
    long reply = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply) == CURLE_OK && reply != 0)
        text += " (last server reply " + std::to_string(reply) + ")";
    return text;
}

// The tries of one upload over an open file; the result of the last one.
CURLcode transfer(CURL* easy, const char* remoteUrl, long timeoutSeconds, int tries, int64_t total,
                  std::string& why) {
    int64_t resumeOffset = 0;
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, remoteUrl);
    curl_easy_setopt(easy, CURLOPT_USERPWD, state.account);
    if (timeoutSeconds != 0) curl_easy_setopt(easy, CURLOPT_FTP_RESPONSE_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, headerStep);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &resumeOffset);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardStep);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, readStep);
    curl_easy_setopt(easy, CURLOPT_READDATA, &state);
    curl_easy_setopt(easy, CURLOPT_FTPPORT, passiveMode.load() != 0 ? nullptr : "-");
    curl_easy_setopt(easy, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, cancelStep);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);

    CURLcode result = CURLE_OK;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        detail[0] = '\0';
        if (attempt > 1) {
            // Ask how much the server holds: its size arrives as a header line.
            resumeOffset = 0;
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(easy, CURLOPT_HEADER, 1L);
            result = curl_easy_perform(easy);
            curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
            curl_easy_setopt(easy, CURLOPT_HEADER, 0L);
            // Clearing NOBODY turns the handle into a download again.
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            if (result == CURLE_ABORTED_BY_CALLBACK) break;
            if (result == CURLE_REMOTE_FILE_NOT_FOUND) {
                resumeOffset = 0;
            } else if (result != CURLE_OK) {
                why = "size query, try " + std::to_string(attempt) + " of " +
                      std::to_string(tries) + ": " + curlText(easy, result, detail);
                logLine(kTag, why);
                continue;
            }
            // A remote file larger than ours is another file: replace it.
            if (resumeOffset > total) resumeOffset = 0;
            if (fseeko(state.file.get(), static_cast<off_t>(resumeOffset), SEEK_SET) != 0) {
                result = CURLE_READ_ERROR;
                why = "cannot seek to " + std::to_string(resumeOffset) + ": " +
                      trevalo::systemErrorText(errno);
                logLine(kTag, why);
                continue;
            }
            state.uploaded.store(resumeOffset);
            detail[0] = '\0';
        }
        curl_easy_setopt(easy, CURLOPT_APPEND, resumeOffset != 0 ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(total - resumeOffset));
        result = curl_easy_perform(easy);
        // Stopped by a cancel or a local read error: no further try.
        if (result == CURLE_OK || result == CURLE_ABORTED_BY_CALLBACK) break;
        why = "upload, try " + std::to_string(attempt) + " of " + std::to_string(tries) + ": " +
              curlText(easy, result, detail);
        logLine(kTag, why);
    }
    return result;
}

int upload(const char* remoteUrl, const char* localPath, long timeoutSeconds, int tries) {
    std::lock_guard lock(uploadMutex());
    state.uploaded.store(0);
    state.cancel.store(0);
    readErrno = 0;
    setLastError({});
    if (!remoteUrl || !localPath) {
        setLastError(remoteUrl ? "no local file given" : "no remote address given");
        return -1;
    }
    FILE* opened = std::fopen(localPath, "rb");
    if (!opened) {
        setLastError(std::string("cannot open ") + localPath + ": " +
                     trevalo::systemErrorText(errno));
        return -2;
    }
    state.file.reset(opened);
    struct FileRelease {
        ~FileRelease() { state.file.reset(); }
    } fileRelease;
    struct stat status {};
    if (fstat(fileno(opened), &status) != 0) {
        setLastError(std::string("cannot read the size of ") + localPath + ": " +
                     trevalo::systemErrorText(errno));
        return -3;
    }
    if (S_ISDIR(status.st_mode)) {
        setLastError(std::string("cannot open ") + localPath + ": " +
                     trevalo::systemErrorText(EISDIR));
        return -2;
    }
    const int64_t total = status.st_size;
    state.total.store(total);
    if (tries <= 0) {
        setLastError("no try allowed (tries " + std::to_string(tries) + ")");
        return 1;
    }
    const EasyPtr easy(curl_easy_init());
    if (!easy) {
        setLastError("libcurl could not create a transfer");
        return 1;
    }
    std::string why;
    const CURLcode result = transfer(easy.get(), remoteUrl, timeoutSeconds, tries, total, why);
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        if (readErrno != 0)
            setLastError(std::string("cannot read ") + localPath + ": " +
                         trevalo::systemErrorText(readErrno));
        else
            setLastError("upload cancelled");
        return 0;
    }
    if (result != CURLE_OK) {
        setLastError(why, true);
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

int ftp_set_account(const char* name, const char* password) {
    try {
        if (!name || !password) {
            setLastError("no FTP account name or password given");
            return -1;
        }
        if (std::strlen(name) + 1 + std::strlen(password) > kAccountSize - 1) {
            setLastError("FTP account name and password are longer than " +
                         std::to_string(kAccountSize - 1) + " characters together");
            return -1;
        }
        std::lock_guard lock(uploadMutex());
        curl_global_init(CURL_GLOBAL_ALL);
        std::memset(state.account, 0, sizeof state.account);
        state.file.reset();
        state.uploaded.store(0);
        state.total.store(0);
        state.cancel.store(0);
        std::snprintf(state.account, sizeof state.account, "%s:%s", name, password);
        setLastError({});
        return 0;
    } catch (...) {
        logQuietly("account not set: out of memory or no lock");
        return -1;
    }
}

void ftp_release(void) {
    try {
        std::lock_guard lock(uploadMutex());
        curl_global_cleanup();
    } catch (...) {
        // Only locking can fail; libcurl then stays initialised.
    }
}

int ftp_get_progress(void) {
    const int64_t total = state.total.load();
    if (total < 1) return 0;
    const double percent =
        static_cast<double>(state.uploaded.load()) * 100.0 / static_cast<double>(total);
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

void ftp_cancel_upload(void) {
    state.cancel.store(1);
}

void ftp_set_passive(int on) {
    passiveMode.store(on != 0 ? 1 : 0);
}

int ftp_upload(const char* remote_url, const char* local_path, long timeout_seconds, int tries) {
    try {
        return upload(remote_url, local_path, timeout_seconds, tries);
    } catch (...) {
        // The file and the handle are closed by their owners on the way out.
        logQuietly("upload stopped: out of memory or no lock");
        return 1;
    }
}

size_t ftp_last_error(char* text, size_t size) {
    try {
        std::lock_guard lock(errorMutex());
        const std::string& why = lastError();
        if (text && size > 0) {
            const size_t n = std::min(why.size(), size - 1);
            std::memcpy(text, why.data(), n);
            text[n] = '\0';
        }
        return why.size();
    } catch (...) {
        if (text && size > 0) text[0] = '\0';
        return 0;
    }
}

}  // extern "C"
