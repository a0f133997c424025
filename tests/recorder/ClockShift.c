/* Loaded with LD_PRELOAD into a test child: the calendar clock (clock_gettime
 * of CLOCK_REALTIME, gettimeofday, time) jumps by TREVALO_CLOCK_STEP_SECONDS
 * once TREVALO_CLOCK_STEP_AFTER_MS milliseconds of the monotonic clock have
 * passed since the library was loaded, as NTP or a user setting the clock
 * would make it jump. Other clocks pass through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static clock_gettime_fn real_clock_gettime;
static long long step_seconds;
static long long step_after_ns;
static struct timespec loaded;

__attribute__((constructor)) static void clock_shift_load(void) {
    real_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    const char* seconds = getenv("TREVALO_CLOCK_STEP_SECONDS");
    const char* after = getenv("TREVALO_CLOCK_STEP_AFTER_MS");
    step_seconds = seconds ? strtoll(seconds, NULL, 10) : 0;
    step_after_ns = (after ? strtoll(after, NULL, 10) : 0) * 1000000LL;
    if (real_clock_gettime) real_clock_gettime(CLOCK_MONOTONIC, &loaded);
}

/* The calendar's offset now: 0 before the step, step_seconds after. */
static long long offset_now(void) {
    struct timespec now;
    if (!real_clock_gettime || real_clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    const long long elapsed =
        (now.tv_sec - loaded.tv_sec) * 1000000000LL + (now.tv_nsec - loaded.tv_nsec);
    return elapsed >= step_after_ns ? step_seconds : 0;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    if (!real_clock_gettime) return -1;
    const int rc = real_clock_gettime(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        ts->tv_sec += offset_now();
    return rc;
}

int gettimeofday(struct timeval* tv, void* tz) {
    struct timespec ts;
    (void)tz;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* out) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
    if (out) *out = ts.tv_sec;
    return ts.tv_sec;
}
