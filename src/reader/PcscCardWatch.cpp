#include "reader/PcscCardWatch.h"

#include <winscard.h>

#include <chrono>

namespace numora::reader {

PcscCardWatch::PcscCardWatch(std::string reader, std::function<void()> mayHaveCard)
    : reader_(std::move(reader)), mayHaveCard_(std::move(mayHaveCard)) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return;
    context_ = static_cast<std::intptr_t>(context);
    thread_ = std::thread([this] { run(); });
}

PcscCardWatch::~PcscCardWatch() {
    if (thread_.joinable()) {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // A cancel that reaches pcscd before the thread's wait has begun ends nothing: cancel
        // again until the thread is out.
        while (!done_) {
            SCardCancel(static_cast<SCARDCONTEXT>(context_));
            finished_.wait_for(lock, std::chrono::milliseconds(20));
        }
        lock.unlock();
        thread_.join();
    }
    if (context_ != 0) SCardReleaseContext(static_cast<SCARDCONTEXT>(context_));
}

void PcscCardWatch::run() {
    SCARD_READERSTATE state{};
    state.szReader = reader_.c_str();
    state.dwCurrentState = SCARD_STATE_EMPTY;
    bool call = false;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        const LONG rc = SCardGetStatusChange(static_cast<SCARDCONTEXT>(context_), INFINITE, &state, 1);
        if (rc == SCARD_E_CANCELLED) break;
        // A card, or anything but an empty reader that answers: the caller looks for itself.
        if (rc != SCARD_S_SUCCESS || (state.dwEventState & SCARD_STATE_EMPTY) == 0) {
            call = true;
            break;
        }
        // Still empty, some other flag changed: wait on from the state as it is now.
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
    {
        std::lock_guard lock(mutex_);
        call = call && !stopping_;
    }
    if (call) mayHaveCard_();
    std::lock_guard lock(mutex_);
    done_ = true;
    finished_.notify_all();
}

}  // namespace numora::reader
