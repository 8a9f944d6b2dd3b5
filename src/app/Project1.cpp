// The window program numora: everything it does is the window's (window/WindowProgram.h).

#include "window/WindowProgram.h"

int main(int argc, char* argv[]) { return numora::window::RunWindowProgram(argc, argv); }
