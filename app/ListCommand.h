// `trevalo list`: the recordings in the library, for people and machines.
#pragma once

namespace trevalo::app {

// Runs the command (argv[0] is "list"). Main thread, with no application
// object. One line per recording (name, duration, size, path), or a JSON
// array with --json. Returns 0, or 2 for bad arguments.
int runListCommand(int argc, char** argv);

}  // namespace trevalo::app
