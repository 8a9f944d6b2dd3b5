// numora-journal: the administrator's read-only view of the issuance journal.
#include <iostream>
#include <string>
#include <vector>

#include "app/JournalProgram.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return numora::app::RunJournalProgram(args, std::cout, std::cerr);
}
