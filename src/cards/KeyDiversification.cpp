#include "cards/KeyDiversification.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace numora::cards {
namespace {

using Block = std::array<std::uint8_t, 16>;

// A block, zeroed when it goes out of scope.
struct SecretBlock {
    Block bytes{};
    ~SecretBlock() { ClearSecret(bytes.data(), bytes.size()); }
};

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }  // clears the key schedule
};

// One AES-128 encryption of one block with the key the context holds.
bool encrypt(EVP_CIPHER_CTX* ctx, const Block& in, Block& out) {
    int written = 0;
    return EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())) == 1 &&
           written == static_cast<int>(out.size());
}

// Doubling in GF(2^128), the CMAC subkey step: shift left by one bit, and XOR 0x87 into the last
// byte when the bit shifted out was set.
Block doubled(const Block& in) {
    Block out{};
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint8_t carry = i + 1 < in.size() ? static_cast<std::uint8_t>(in[i + 1] >> 7) : 0;
        out[i] = static_cast<std::uint8_t>(in[i] << 1 | carry);
    }
    if (in[0] & 0x80) out[15] ^= 0x87;
    return out;
}

}  // namespace

void ClearSecret(void* data, std::size_t size) {
    if (size != 0) OPENSSL_cleanse(data, size);
}

std::string KeyDiversificationProblem() { return {}; }

bool DiversifyAes128(std::span<const std::uint8_t, 16> master, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t, 16> out) {
    std::fill(out.begin(), out.end(), 0);
    if (input.empty() || input.size() > kMaxDiversificationInput) return false;
    const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    // ECB on single blocks: the CMAC chain is made here, block by block.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, master.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;

    // Subkeys: K0 = AES(K, 0^128), K1 = 2·K0, K2 = 2·K1.
    SecretBlock k0, k1, k2;
    if (!encrypt(ctx.get(), Block{}, k0.bytes)) return false;
    k1.bytes = doubled(k0.bytes);
    k2.bytes = doubled(k1.bytes);

    // D = 0x01 || input || 0x80 00 .., always two blocks.
    SecretBlock first, last, chain;
    std::array<std::uint8_t, 32> d{};
    d[0] = 0x01;
    std::copy(input.begin(), input.end(), d.begin() + 1);
    const bool padded = 1 + input.size() < d.size();
    if (padded) d[1 + input.size()] = 0x80;
    std::copy(d.begin(), d.begin() + 16, first.bytes.begin());
    std::copy(d.begin() + 16, d.end(), last.bytes.begin());
    ClearSecret(d.data(), d.size());
    const Block& subkey = padded ? k2.bytes : k1.bytes;
    for (std::size_t i = 0; i < 16; ++i) last.bytes[i] ^= subkey[i];

    // CBC-MAC with a zero IV over the two blocks.
    if (!encrypt(ctx.get(), first.bytes, chain.bytes)) return false;
    for (std::size_t i = 0; i < 16; ++i) last.bytes[i] ^= chain.bytes[i];
    if (!encrypt(ctx.get(), last.bytes, chain.bytes)) return false;
    std::copy(chain.bytes.begin(), chain.bytes.end(), out.begin());
    return true;
}

}  // namespace numora::cards
