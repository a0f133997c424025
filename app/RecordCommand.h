// `trevalo record` and `trevalo live`: record the screen and the microphone
// from the command line, as the record panel would, into a file or to an
// RTMP server.
#pragma once

namespace trevalo::app {

// Runs the command with its arguments (argv[0] is "record"). Main thread,
// with no application object yet. Returns the process exit status.
int runRecordCommand(int argc, char** argv);

// `trevalo live URL [options]` (argv[0] is "live"): publishes instead of
// writing a file; a lost connection is retried two seconds after it is
// reported. Main thread, with no application object yet.
int runLiveCommand(int argc, char** argv);

}  // namespace trevalo::app
