#pragma once
// Counts the durable writes a benchmark makes: every fsync and fdatasync of this process (the
// settings file, its folder, the journal) goes through these definitions, which call the C
// library's own. Include in exactly one source file of a benchmark program.

#include <dlfcn.h>

#include <atomic>

namespace numora::bench {
inline std::atomic<long> g_syncs{0};
}  // namespace numora::bench

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
    ++numora::bench::g_syncs;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fdatasync"));
    ++numora::bench::g_syncs;
    return real(fd);
}
