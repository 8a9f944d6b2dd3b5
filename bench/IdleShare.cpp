// The program's CPU share while it waits: the real window (offscreen) with no card on the reader,
// first without a batch, then with a running batch (the issuing tick every 150 ms). Prints the
// CPU time of this process and of pcscd over each period as a share of one core.
//   pcsc       (default) the PC/SC backend on pcscd's virtual reader, through the PC/SC test bed
//              (starts pcscd with the virtual reader when none runs, and stops it at the end); the
//              virtual card program is not started, so the reader stays empty
//   simulator  the simulated reader: the window's and the tick's own share, without PC/SC
//
// Usage: idle_share [SECONDS] [pcsc|simulator]   (default 20 s per period)

#include <dirent.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QLabel>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "issuing/Messages.h"
#include "reader/PcscReader.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/PcscTestBed.h"
#include "window/Unit1.h"

using namespace numora;

namespace {

// Nanoseconds a process has run on a CPU, all its threads together (/proc/PID/task/*/schedstat).
long long ProcessCpu(const std::string& pid) {
    long long total = 0;
    const std::string tasks = "/proc/" + pid + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
            long long ns = 0;
            if (in >> ns) total += ns;
        }
        closedir(dir);
    }
    return total;
}

std::string PcscdPid() {
    DIR* proc = opendir("/proc");
    std::string found;
    while (const dirent* e = proc ? readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string name;
        if (comm >> name && name == "pcscd") found = e->d_name;
    }
    if (proc) closedir(proc);
    return found;
}

struct Share {
    double program;
    double pcscd;
};

Share Measure(int seconds, const std::string& pcscd) {
    const std::string self = std::to_string(::getpid());
    const long long program0 = ProcessCpu(self);
    const long long pcscd0 = pcscd.empty() ? 0 : ProcessCpu(pcscd);
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ns = static_cast<double>(wall.nsecsElapsed());
    const long long program1 = ProcessCpu(self);
    const long long pcscd1 = pcscd.empty() ? 0 : ProcessCpu(pcscd);
    return {100.0 * static_cast<double>(program1 - program0) / ns, 100.0 * static_cast<double>(pcscd1 - pcscd0) / ns};
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [SECONDS] [pcsc|simulator]\n", argv[0]);
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (const std::string problem = pcsctest::Daemon().acquire(); !problem.empty()) {
        std::fprintf(stderr, "PC/SC test bed: %s\n", problem.c_str());
        return 1;
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        const test::TempDir dir("numora-idle");
        test::WriteStationFolder(dir.path().string(), {});  // V00001, length 10, sector 1 block 0

        reader::ReaderSettings settings;
        settings.pcscReaders[0] = pcsctest::kVirtualReader;
        reader::PcscReader pcsc(settings);
        reader::SimulatedReader simulated;
        const bool useSimulator = argc > 2 && std::strcmp(argv[2], "simulator") == 0;
        reader::Reader& reader = useSimulator ? static_cast<reader::Reader&>(simulated) : pcsc;
        window::TForm1 form(reader, config::StationFiles::InFolder(dir.path().string()));
        form.show();
        const std::string pcscd = PcscdPid();

        QApplication::processEvents();
        const Share idle = Measure(seconds, pcscd);
        form.Button4Click();
        // The batch is prepared on the issuing thread: its report comes through the event loop.
        while (form.control().Busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (form.Label2->text().toStdString() != issuing::msg::PortOpened) {
            std::fprintf(stderr, "the batch did not start: %s\n", form.Label2->text().toStdString().c_str());
            rc = 1;
        } else {
            const Share batch = Measure(seconds, pcscd);
            form.Button5Click();
            std::printf("over %d s each (%% of one core)\n", seconds);
            std::printf("  window, no batch:            program %.3f %%, pcscd %.3f %%\n", idle.program, idle.pcscd);
            std::printf("  running batch, empty reader: program %.3f %%, pcscd %.3f %%\n", batch.program, batch.pcscd);
        }
    }
    pcsctest::Daemon().release();
    return rc;
}
