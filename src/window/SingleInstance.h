#pragma once
// The single-instance guard: a named lock per user. It lives in a folder that only the user can
// reach (XDG_RUNTIME_DIR, or ~/.cache/numora when that is not set or not private) and is an
// advisory lock on a file there, which the system releases when the process ends in any way,
// kill -9 included, so a dead copy never blocks the next start.

#include <string>

namespace numora::window {

class InstanceGuard {
public:
    enum class State {
        Acquired,       // this process is the only copy; the lock is held until it ends
        HeldElsewhere,  // another copy of the program is running
        Failed,         // the lock could not be made (why() says why)
    };

    // Takes the lock named `name` for this user.
    static InstanceGuard Acquire(const std::string& name);

    State state() const { return state_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }

private:
    State state_ = State::Failed;
    std::string why_;
    std::string path_;
};

// The folder for the lock: XDG_RUNTIME_DIR when it is an absolute path to a folder of this user
// that nobody else can reach, otherwise ~/.cache/numora (created private). Empty when neither
// can be used; `why` then says why.
std::string PrivateRuntimeFolder(std::string& why);

}  // namespace numora::window
