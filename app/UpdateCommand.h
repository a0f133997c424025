// `trevalo update-check`: asks the platform whether a newer build exists.
#pragma once

namespace trevalo::app {

// Runs the command (argv[0] is "update-check"). Main thread, with no
// application object. Prints the update's message and download address, or
// that Trevalo is up to date. Returns 0 when the platform answered, 1 when
// no answer could be had (the cause on standard error), 2 for bad arguments.
int runUpdateCommand(int argc, char** argv);

}  // namespace trevalo::app
