#pragma once
// A wait for a card on one empty PC/SC reader, on a thread of its own: pcscd wakes it when the
// reader's state changes (SCardGetStatusChange), so nothing is asked while the reader stays
// empty. Calls its function once, from that thread, when a card is there or the reader can no
// longer tell (it went away, pcscd stopped); then the watch is over.
//
// libpcsclite (1.9.9) fills one buffer of reader states for the whole process, under each
// context's own lock (seen with ThreadSanitizer): while a watch waits, no other PC/SC call of the
// process should run. PcscReader ends its watch before it asks pcscd anything.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace numora::reader {

class PcscCardWatch {
public:
    // Starts watching `reader`; throws nothing. started() is false when pcscd could not be
    // reached (the caller keeps asking instead).
    PcscCardWatch(std::string reader, std::function<void()> mayHaveCard);
    // Ends the watch: once it returns, the function has returned or is never called.
    ~PcscCardWatch();
    PcscCardWatch(const PcscCardWatch&) = delete;
    PcscCardWatch& operator=(const PcscCardWatch&) = delete;

    bool started() const { return thread_.joinable(); }

private:
    void run();

    std::string reader_;
    std::function<void()> mayHaveCard_;
    std::intptr_t context_ = 0;  // the watch's own SCARDCONTEXT
    std::mutex mutex_;
    std::condition_variable finished_;
    bool stopping_ = false;  // under mutex_
    bool done_ = false;      // under mutex_
    std::thread thread_;
};

}  // namespace numora::reader
