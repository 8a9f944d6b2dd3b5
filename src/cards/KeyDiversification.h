#pragma once
// The AES-128 key diversification of a master key with a card's own input (CMAC-based, as in
// NXP's application note AN10922): every card gets its own key, and one card's key tells nothing
// about another card's or about the master key. The block cipher is libcrypto's AES.
//
// Two builds of these functions: KeyDiversification.cpp links libcrypto (numora_cards_aes: the
// tools, the tests, the modules); the window program reaches it through the module numora-aes.so
// (KeyDiversificationFromModule.cpp), so that libcrypto is loaded only when a card system with
// the aes-cmac scheme starts its first batch, not at every start.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace numora::cards {

// Longest diversification input: 0x01 and the input fill the two CMAC blocks.
inline constexpr std::size_t kMaxDiversificationInput = 31;

// The diversified key of `master` for `input` (1..31 bytes): the CMAC of
// D = 0x01 || input, padded with 0x80 00 .. to 32 bytes whatever its length (a short input is
// not padded to one block only), its last block XORed with subkey K2 when padded, K1 when not.
// False (and `out` zero) for an input of another length or when libcrypto fails. Every
// intermediate value is cleared before it returns.
bool DiversifyAes128(std::span<const std::uint8_t, 16> master, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t, 16> out);

// Empty when the diversification can be used; else why not (the dynamic loader's words about
// the module, for the info box). Loads the module in the window program.
std::string KeyDiversificationProblem();

// Overwrites secret bytes so that the compiler cannot leave the write out (OPENSSL_cleanse; in
// the window program, before the module is loaded, glibc's explicit_bzero).
void ClearSecret(void* data, std::size_t size);

}  // namespace numora::cards
