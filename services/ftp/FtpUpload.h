/* Uploads one local file to an FTP address through libcurl, resuming an
   interrupted transfer in append mode from the size the server holds. One
   process-wide record: one upload at a time. Callable from C and C++. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Main thread, by the publish flow, while no upload runs. Initialises libcurl
   globally and clears the record; stores "name:password" for the next
   uploads. -1 when either is missing or the text is longer than 67
   characters (the record is left as it was); 0 otherwise. The strings stay
   the caller's. */
int ftp_set_account(const char* name, const char* password);

/* Main thread, by the publish flow when its screen goes away. Waits for a
   running upload to return, then ends libcurl's global state. */
void ftp_release(void);

/* Main thread, any time. The share of the file delivered, 0..100. */
int ftp_get_progress(void);

/* Main thread, any time. Asks the running upload to stop at its next read of
   file data; that upload then returns 0. */
void ftp_cancel_upload(void);

/* Main thread, by the publish flow, before an upload; later uploads use it.
   Non-zero: passive mode (the server opens the data port). 0 (the default):
   active mode on the default local address. */
void ftp_set_passive(int on);

/* A background thread, by the publish flow; blocks until the transfer ends.
   Sends `local_path` to `remote_url` (a complete ftp:// address with the
   file name), trying up to `tries` times; `timeout_seconds` bounds each wait
   for a server reply (0: libcurl's default). 0: delivered or stopped by a
   cancel or a local read error; 1: the last try failed, or tries < 1; -1: an
   address or path is missing; -2: the file cannot be opened; -3: its size
   cannot be read. The strings stay the caller's. */
int ftp_upload(const char* remote_url, const char* local_path, long timeout_seconds, int tries);

/* Any thread, by the publish flow after ftp_upload or ftp_set_account
   returned. Copies why that call failed or stopped (empty after a delivery)
   into `text`, zero-terminated and cut to `size` - 1 bytes; returns the
   whole text's length. The buffer stays the caller's. */
size_t ftp_last_error(char* text, size_t size);

#ifdef __cplusplus
}
#endif
