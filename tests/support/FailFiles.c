/* Loaded with LD_PRELOAD into a test child: file operations on paths that
 * contain TREVALO_FAIL_PATH fail with errno TREVALO_FAIL_ERRNO, as on a full
 * disk, a read-only or a forbidden folder.
 *   TREVALO_FAIL_ON=open   opening (or creating) such a file fails
 *   TREVALO_FAIL_ON=write  writes to such files fail once TREVALO_FAIL_AFTER
 *                          bytes have been written to them in all
 *   TREVALO_FAIL_FREE=N    statvfs of such a path reports N bytes free, as on
 *                          a nearly full file system
 * TREVALO_CRASH_AFTER=S makes the process fault (SIGSEGV, a write through a
 * null pointer) S seconds after it started; its children do not inherit it.
 * Everything else passes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 4096

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*writev_fn)(int, const struct iovec*, int);
typedef int (*close_fn)(int);
typedef int (*statvfs_fn)(const char*, struct statvfs*);
typedef int (*statvfs64_fn)(const char*, struct statvfs64*);

static const char* fail_path;
static int fail_errno = ENOSPC;
static int fail_on_open;
static int fail_on_write;
static long long fail_after;
static long long free_bytes = -1;
static unsigned crash_after;
static atomic_llong written;
static atomic_char matched[MAX_FDS];

static void* crash_later(void* unused) {
    (void)unused;
    sleep(crash_after);
    *(volatile int*)NULL = 1;
    return NULL;
}

__attribute__((constructor)) static void fail_files_load(void) {
    fail_path = getenv("TREVALO_FAIL_PATH");
    if (fail_path && !*fail_path) fail_path = NULL;
    const char* e = getenv("TREVALO_FAIL_ERRNO");
    if (e) fail_errno = atoi(e);
    const char* on = getenv("TREVALO_FAIL_ON");
    fail_on_open = on && strcmp(on, "open") == 0;
    fail_on_write = on && strcmp(on, "write") == 0;
    const char* after = getenv("TREVALO_FAIL_AFTER");
    fail_after = after ? strtoll(after, NULL, 10) : 0;
    const char* free_text = getenv("TREVALO_FAIL_FREE");
    if (free_text) free_bytes = strtoll(free_text, NULL, 10);
    const char* crash = getenv("TREVALO_CRASH_AFTER");
    if (crash) {
        crash_after = (unsigned)atoi(crash);
        unsetenv("TREVALO_CRASH_AFTER");
        pthread_t t;
        if (pthread_create(&t, NULL, crash_later, NULL) == 0) pthread_detach(t);
    }
}

static int matches(const char* path) {
    return fail_path && path && strstr(path, fail_path) != NULL;
}

/* After an open: -1 with errno set when the open must fail; else marks fd. */
static int opened(const char* path, int fd) {
    if (fd < 0 || !matches(path)) return fd;
    if (fd < MAX_FDS) atomic_store(&matched[fd], 1);
    return fd;
}

static int refuse_open(const char* path) {
    if (!fail_on_open || !matches(path)) return 0;
    errno = fail_errno;
    return 1;
}

/* True when a write of n bytes to fd must fail (errno set). */
static int refuse_write(int fd, size_t n) {
    if (!fail_on_write || fd < 0 || fd >= MAX_FDS || !atomic_load(&matched[fd])) return 0;
    if (atomic_fetch_add(&written, (long long)n) + (long long)n <= fail_after) return 0;
    errno = fail_errno;
    return 1;
}

static mode_t mode_of(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

#define OPEN_WRAPPER(name)                                  \
    int name(const char* path, int flags, ...) {            \
        static open_fn real;                                \
        if (!real) real = (open_fn)dlsym(RTLD_NEXT, #name); \
        va_list ap;                                         \
        va_start(ap, flags);                                \
        const mode_t mode = mode_of(flags, ap);             \
        va_end(ap);                                         \
        if (refuse_open(path)) return -1;                   \
        return opened(path, real(path, flags, mode));       \
    }

#define OPENAT_WRAPPER(name)                                  \
    int name(int dir, const char* path, int flags, ...) {     \
        static openat_fn real;                                \
        if (!real) real = (openat_fn)dlsym(RTLD_NEXT, #name); \
        va_list ap;                                           \
        va_start(ap, flags);                                  \
        const mode_t mode = mode_of(flags, ap);               \
        va_end(ap);                                           \
        if (refuse_open(path)) return -1;                     \
        return opened(path, real(dir, path, flags, mode));    \
    }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

ssize_t write(int fd, const void* buf, size_t n) {
    static write_fn real;
    if (!real) real = (write_fn)dlsym(RTLD_NEXT, "write");
    if (refuse_write(fd, n)) return -1;
    return real(fd, buf, n);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
    static pwrite_fn real;
    if (!real) real = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite64");
    if (refuse_write(fd, n)) return -1;
    return real(fd, buf, n, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    static writev_fn real;
    if (!real) real = (writev_fn)dlsym(RTLD_NEXT, "writev");
    size_t n = 0;
    for (int i = 0; i < count; ++i) n += iov[i].iov_len;
    if (refuse_write(fd, n)) return -1;
    return real(fd, iov, count);
}

int close(int fd) {
    static close_fn real;
    if (!real) real = (close_fn)dlsym(RTLD_NEXT, "close");
    if (fd >= 0 && fd < MAX_FDS) atomic_store(&matched[fd], 0);
    return real(fd);
}

/* The free space of a matching path as TREVALO_FAIL_FREE says. */
#define LIMIT_FREE(path, buf)                                                        \
    do {                                                                             \
        if (free_bytes >= 0 && matches(path) && (buf)->f_frsize > 0) {               \
            (buf)->f_bavail = (fsblkcnt_t)(free_bytes / (long long)(buf)->f_frsize); \
            if ((buf)->f_bfree > (buf)->f_bavail) (buf)->f_bfree = (buf)->f_bavail;  \
        }                                                                            \
    } while (0)

int statvfs(const char* path, struct statvfs* buf) {
    static statvfs_fn real;
    if (!real) real = (statvfs_fn)dlsym(RTLD_NEXT, "statvfs");
    const int rc = real(path, buf);
    if (rc == 0) LIMIT_FREE(path, buf);
    return rc;
}

int statvfs64(const char* path, struct statvfs64* buf) {
    static statvfs64_fn real;
    if (!real) real = (statvfs64_fn)dlsym(RTLD_NEXT, "statvfs64");
    const int rc = real(path, buf);
    if (rc == 0) LIMIT_FREE(path, buf);
    return rc;
}
