/* The engine's diagnostic lines. Every line carries the component tag
 * "torvane"; by default it goes to standard output. */
#ifndef TREVALO_ENGINE_TORVANE_LOG_H
#define TREVALO_ENGINE_TORVANE_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one line without its line end. Called on the thread that logs. */
typedef void (*TorvaneLogSink)(const char* tag, const char* line);

/* Replaces the sink; NULL restores standard output. Any thread. */
void torvane_set_log_sink(TorvaneLogSink sink);

/* Writes one diagnostic line. Any thread. */
void torvane_log(const char* line);

#ifdef __cplusplus
}
#endif

#endif
