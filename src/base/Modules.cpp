#include "base/Modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <vector>

#ifndef NUMORA_MODULE_FOLDER
#define NUMORA_MODULE_FOLDER "../lib/numora"
#endif

namespace numora::base {

namespace {

// The folders a module may come from: the program's own, then the installed module folder
// relative to it.
std::vector<std::filesystem::path> ModuleFolders() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return {};
    const std::filesystem::path folder = program.parent_path();
    return {folder, (folder / NUMORA_MODULE_FOLDER).lexically_normal()};
}

}  // namespace

ModuleEntry FindModuleEntry(std::string_view fileName, const char* entry) {
    // dlerror's state is per thread, but keep two threads from interleaving a dlopen/dlsym pair.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    ModuleEntry found;
    const std::vector<std::filesystem::path> folders = ModuleFolders();
    if (folders.empty()) {
        found.problem = "/proc/self/exe: the program's folder is unknown";
        return found;
    }
    for (const std::filesystem::path& folder : folders) {
        const std::string path = (folder / fileName).string();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            if (!found.problem.empty()) found.problem += "; ";
            found.problem += why != nullptr ? why : path;
            continue;
        }
        dlerror();
        found.address = dlsym(module, entry);
        if (found.address != nullptr) {
            found.problem.clear();
            return found;
        }
        const char* why = dlerror();
        if (!found.problem.empty()) found.problem += "; ";
        found.problem += why != nullptr ? why : path + ": " + entry;
        dlclose(module);
    }
    return found;
}

}  // namespace numora::base
