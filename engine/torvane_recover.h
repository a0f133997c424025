/* Recovery of local MP4 recordings whose process died before the file's
 * index was written: the engine's journal beside the file (".NAME.mp4.journal")
 * tells where every packet lies, and the packets wholly on disk are copied
 * into a complete MP4 that replaces the broken one. A journal that a running
 * recording holds (locked) is never touched. */
#ifndef TREVALO_ENGINE_TORVANE_RECOVER_H
#define TREVALO_ENGINE_TORVANE_RECOVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum TorvaneRecoverStatus {
    TORVANE_RECOVERED = 0,          /* a complete MP4 replaced the broken one */
    TORVANE_RECOVER_NO_JOURNAL = 1, /* no journal beside the file: nothing done */
    TORVANE_RECOVER_COMPLETE = 2, /* the file already has its index; the stale journal is removed */
    TORVANE_RECOVER_LIVE = 3,     /* a running recording writes the file: nothing done */
    TORVANE_RECOVER_DISCARDED = 4, /* nothing was saved before the run ended (no packet in the
                                      journal, or the file is gone): file and journal removed */
    TORVANE_RECOVER_FAILED = -1,   /* the file could not be rebuilt: see message */
};

#define TORVANE_RECOVER_TEXT_MAX 511

typedef struct TorvaneRecovery {
    int32_t status;       /* a TorvaneRecoverStatus */
    double duration;      /* seconds of the rebuilt file (TORVANE_RECOVERED) */
    int32_t packets;      /* packets copied */
    int32_t packets_lost; /* packets the journal names that were not wholly on disk */
    char path[TORVANE_RECOVER_TEXT_MAX + 1];    /* the MP4 */
    char streams[TORVANE_RECOVER_TEXT_MAX + 1]; /* e.g. "H.264 1920x1080, AAC 32000 Hz 2 ch" */
    char message[TORVANE_RECOVER_TEXT_MAX + 1]; /* one line: what was done, or why not */
} TorvaneRecovery;

/* Rebuilds the MP4 at mp4_path from its journal: writes the packets that are
 * wholly on disk into a hidden temporary file beside it, renames that over
 * the broken file once it is complete and deletes the journal. Fills *out
 * and returns its status. Any thread; blocks for the file's copy. */
int32_t torvane_recover(const char* mp4_path, TorvaneRecovery* out);

/* 1 when mp4_path has a journal beside it (a recording that runs, or one
 * left for recovery), else 0. Any thread. */
int32_t torvane_recover_pending(const char* mp4_path);

/* Receives one result of torvane_recover_folder, on its thread; the record
 * lives until the call returns. */
typedef void (*TorvaneRecoveryReport)(const TorvaneRecovery* result, void* user);

/* Recovers every "*.mp4" in the folder dir that has a journal and is not
 * being recorded, and reports each file that has a journal (also live and
 * failed ones) to report (may be NULL). Returns the number of files that
 * could not be recovered, or -1 when the folder cannot be read. Any thread. */
int32_t torvane_recover_folder(const char* dir, TorvaneRecoveryReport report, void* user);

#ifdef __cplusplus
}
#endif

#endif
