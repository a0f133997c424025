// The desktop application: the window with the record panel, the video list
// and the about screen.
#pragma once

namespace trevalo::app {

// Runs the application until its window closes; the exit status. Main thread.
int runGuiApplication(int argc, char** argv);

}  // namespace trevalo::app
