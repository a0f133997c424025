// `trevalo trim FILE --from SECONDS --to SECONDS [-o OUT]`: copies a stretch
// of a recording into a new MP4 file without re-encoding, as the trim editor
// does.
#pragma once

namespace trevalo::app {

// Runs the command with its arguments (argv[0] is "trim"). Main thread, with
// no application object. Progress goes to standard error, the new file's path
// is the last line of standard output. Returns the process exit status: 0 on
// success, 1 when the trim failed or was interrupted, 2 for bad arguments.
int runTrimCommand(int argc, char** argv);

}  // namespace trevalo::app
