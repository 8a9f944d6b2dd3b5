// A station process for the concurrency tests: allocates COUNT numbers from the range that
// NUMBER and LENGTH name, one card after the other, and journals each as issued. A call the
// server could not answer is repeated with the same request id (so a lost COMMIT answer is
// looked up, never guessed) until 120 s have passed.
//   shared_station CONNINFO STATION COUNT NUMBER LENGTH SKIP4(0|1) SERIAL_BASE(hex)
// Prints "A <number> <serial>" once a number is allocated and "I <number>" once it is journaled
// as issued, each line flushed; "E <message>" to stderr for each refused try.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "issuing/PgJournal.h"

using namespace numora::issuing;

namespace {

template <class F>
auto untilAnswered(F&& call) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        try {
            return call();
        } catch (const NoSuchRange&) {
            throw;
        } catch (const RangeExhausted&) {
            throw;
        } catch (const JournalError& e) {
            std::fprintf(stderr, "E %s\n", e.what());
            if (std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s CONNINFO STATION COUNT NUMBER LENGTH SKIP4 SERIAL_BASE\n", argv[0]);
        return 2;
    }
    // Ends with the test that started it, whatever way that test ends.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 1;

    PgJournalOptions options;
    options.conninfo = argv[1];
    options.station = argv[2];
    const int count = std::atoi(argv[3]);
    const unsigned long serialBase = std::strtoul(argv[7], nullptr, 16);
    PgJournal journal(options);
    try {
        for (int i = 0; i < count; ++i) {
            char serial[9];
            std::snprintf(serial, sizeof serial, "%08lX", serialBase + static_cast<unsigned long>(i));
            AllocationRequest request;
            request.stationNumber = argv[4];
            request.length = std::atoll(argv[5]);
            request.skip4 = std::string(argv[6]) == "1";
            request.batch = std::string(argv[2]) + "-batch";
            request.serial = serial;
            request.sector = 1;
            request.block = 1;
            request.requestId = PgJournal::NewRequestId();
            const std::string number = untilAnswered([&] { return journal.Allocate(request); });
            std::printf("A %s %s\n", number.c_str(), serial);
            std::fflush(stdout);
            JournalEntry issued;
            issued.batch = request.batch;
            issued.serial = serial;
            issued.number = number;
            issued.sector = 1;
            issued.block = 1;
            issued.outcome = Outcome::Issued;
            untilAnswered([&] {
                journal.Append(issued);
                return 0;
            });
            std::printf("I %s\n", number.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "F %s\n", e.what());
        return 1;
    }
    return 0;
}
