#pragma once
// SoftHSM (Debian's softhsm2) as the master key's PKCS#11 token: one token, initialised once per
// test process in a temporary folder that SOFTHSM2_CONF names (set in this process before the
// module is first loaded, so every test of the process sees the same token), with an AES key
// created in it as a sensitive, unextractable object (label "master", id 01), and the same key
// as a readable one (label "readable", id 09) that the login must refuse.

#include <cstdint>
#include <span>
#include <string>

#include "support/TempDir.h"

namespace numora::test {

class SoftHsmBed {
public:
    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kToken = "Numora Test";
    static constexpr const char* kPin = "4711-numora-station-pin";

    // The process's token holding `key` as object "master", id 01 (made at the first call; a
    // later call must give the same key). Its problem() says why it could not be made.
    static SoftHsmBed& WithKey(std::span<const std::uint8_t, 16> key);

    const std::string& problem() const { return problem_; }
    // pkcs11:token=…;object=master?module-path=… and `query` (e.g. "&pin-source=file:/x").
    std::string Uri(const std::string& pathAttributes = "object=master", const std::string& query = "") const;
    const TempDir& dir() const { return dir_; }

private:
    SoftHsmBed(std::span<const std::uint8_t, 16> key);
    // Creates the AES key in the token: sensitive and unextractable, or (`sensitive` false) as a
    // careless import leaves it. Why not, or empty.
    static std::string Import(std::span<const std::uint8_t, 16> key, const std::string& label, std::uint8_t id, bool sensitive);
    TempDir dir_{"numora-softhsm"};
    std::string problem_;
};

}  // namespace numora::test
