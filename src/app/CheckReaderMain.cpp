// numora-check-reader: the administrator's read-only look at the card readers.
#include <iostream>
#include <string>
#include <vector>

#include "app/CheckReaderProgram.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return numora::app::RunCheckReaderProgram(args, std::cout, std::cerr);
}
