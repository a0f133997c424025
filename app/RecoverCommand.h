// `trevalo recover [FILE]`: rebuilds recordings whose process died before
// the file was finished.
#pragma once

namespace trevalo::app {

// Runs the command with its arguments (argv[0] is "recover"). Main thread,
// with no application object yet. Returns the process exit status: 0 when
// every file asked for was recovered or needed nothing.
int runRecoverCommand(int argc, char** argv);

}  // namespace trevalo::app
