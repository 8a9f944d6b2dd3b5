// The key diversification of the window program: through its module (KeyDiversificationModule.cpp),
// loaded at the first use. Until then secrets are cleared with glibc's explicit_bzero, which,
// like OPENSSL_cleanse, the compiler may not leave out.

#include <string.h>

#include <algorithm>

#include "base/Modules.h"
#include "cards/KeyDiversification.h"

namespace numora::cards {
namespace {

using Diversify = bool (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*);

// Looked for once; a module that is missing stays missing for this run.
const base::ModuleEntry& entry() {
    static const base::ModuleEntry found = base::FindModuleEntry(base::kAesModuleFile, "numora_diversify_aes128");
    return found;
}

}  // namespace

bool DiversifyAes128(std::span<const std::uint8_t, 16> master, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t, 16> out) {
    std::fill(out.begin(), out.end(), 0);
    if (entry().address == nullptr) return false;
    return reinterpret_cast<Diversify>(entry().address)(master.data(), input.data(), input.size(), out.data());
}

std::string KeyDiversificationProblem() {
    return entry().address == nullptr ? std::string(base::kAesModuleFile) + ": " + entry().problem : std::string();
}

void ClearSecret(void* data, std::size_t size) {
    if (size != 0) ::explicit_bzero(data, size);
}

}  // namespace numora::cards
