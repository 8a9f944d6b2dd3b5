// The AES key diversification as a module of the window program (base/Modules.h): libcrypto
// is loaded when a card system with the aes-cmac scheme starts its first batch, not at start-up.
// KeyDiversificationFromModule.cpp reaches it through this entry.

#include "cards/KeyDiversification.h"

extern "C" __attribute__((visibility("default"))) bool numora_diversify_aes128(const std::uint8_t* master,
                                                                              const std::uint8_t* input,
                                                                              std::size_t size, std::uint8_t* out) {
    return numora::cards::DiversifyAes128(std::span<const std::uint8_t, 16>(master, 16),
                                            std::span<const std::uint8_t>(input, size),
                                            std::span<std::uint8_t, 16>(out, 16));
}
