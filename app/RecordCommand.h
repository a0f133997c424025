// `trevalo record`: records the screen and the microphone from the command
// line, as the record panel would.
#pragma once

namespace trevalo::app {

// Runs the command with its arguments (argv[0] is "record"). Main thread,
// with no application object yet. Returns the process exit status.
int runRecordCommand(int argc, char** argv);

}  // namespace trevalo::app
