// `trevalo publish`: sends one video to a platform from the command line,
// over the same publishers and stored accounts as the publish screen.
//   trevalo publish FILE --platform kovratv|youku --title T [--tags T] [--tries N]
#pragma once

namespace trevalo::app {

// Runs the command with its arguments (argv[0] is "publish"). Main thread,
// with no application object. Progress goes to standard error (one line
// redrawn on a terminal), the outcome to standard output. Returns 0 for a
// completed upload, 1 when it failed or the platform is not bound, 2 for
// bad arguments, 130 when a signal cancelled it.
int runPublishCommand(int argc, char** argv);

}  // namespace trevalo::app
