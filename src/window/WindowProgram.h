#pragma once
// The window program numora as a whole: its command line, the single-instance guard, the file
// locations, the main window and the event loop (WindowProgram.cpp). Qt stays inside.

namespace numora::window {

// What main() returns.
int RunWindowProgram(int argc, char* argv[]);

}  // namespace numora::window
