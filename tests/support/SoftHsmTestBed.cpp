/*
 * Builds a SoftHSM token in a temporary folder and stores one AES key in it twice, once protected
 * and once readable. The constructor writes the configuration, points SOFTHSM2_CONF at it, has
 * softhsm2-util initialise the token and then lets Import create the objects through the module.
 * The variable has to be set first, because both the tool and the module find the token through
 * it. The first failure is kept in problem_ and ends the setup, so a caller checks problem()
 * before using Uri().
 */
#include "support/SoftHsmTestBed.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// The PKCS#11 standard leaves these platform macros to the program that includes its headers, so
// they stand ahead of pkcs11.h.
#define CK_PTR *
#define CK_DECLARE_FUNCTION(returnType, name) returnType name
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) returnType(*name)
#define CK_CALLBACK_FUNCTION(returnType, name) returnType(*name)
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include "support/ChildProcess.h"

namespace numora::test {
namespace {

// Encodes blanks only, which is all kToken needs: "Numora Test" becomes "Numora%20Test".
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ') out += "%20";
        else out.push_back(c);
    }
    return out;
}

}  // namespace

SoftHsmBed& SoftHsmBed::WithKey(std::span<const std::uint8_t, 16> key) {
    // Constructed by the first call only; the key passed to a later call is not looked at.
    static SoftHsmBed bed(key);
    return bed;
}

SoftHsmBed::SoftHsmBed(std::span<const std::uint8_t, 16> key) {
    namespace fs = std::filesystem;
    if (!fs::exists(kModule)) {
        problem_ = std::string("softhsm2 is not installed (no ") + kModule + ")";
        return;
    }
    const fs::path tokens = dir_.path() / "tokens";
    fs::create_directory(tokens);
    const std::string conf = dir_.file("softhsm2.conf");
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // softhsm2-util reads it.
    std::ofstream(conf) << "directories.tokendir = " << tokens.string() << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    auto util = [&](std::vector<std::string> argv) {
        ChildOptions o;
        o.argv = std::move(argv);
        o.argv.insert(o.argv.begin(), "softhsm2-util");
        o.pipeStdout = true;
        const RunResult r = Run(std::move(o));
        if (r.status != 0 && problem_.empty()) problem_ = "softhsm2-util failed: " + r.out + r.err;
        return r.status == 0;
    };
    // The user PIN set here is the one Import logs in with.
    if (!util({"--init-token", "--free", "--label", kToken, "--so-pin", "so-4711", "--pin", kPin})) return;
    // softhsm2-util's own AES import makes an extractable, unsensitive key: the key is created
    // through the module instead, as an administrator's tool would.
    problem_ = Import(key, "master", 0x01, true);
    // Tried only when the first import succeeded, so its result cannot overwrite an earlier
    // message.
    if (problem_.empty()) problem_ = Import(key, "readable", 0x09, false);
}

std::string SoftHsmBed::Import(std::span<const std::uint8_t, 16> key, const std::string& label, std::uint8_t id,
                               bool sensitive) {
    void* module = ::dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::string("cannot load ") + kModule;
    const auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (getList == nullptr || getList(&f) != CKR_OK) return "no C_GetFunctionList";
    std::string problem;
    // Keeps the first failure only, and returns whether this call succeeded so that calls can be
    // chained with &&.
    auto check = [&](CK_RV rv, const char* what) {
        if (rv != CKR_OK && problem.empty()) problem = std::string(what) + " failed: " + std::to_string(rv);
        return rv == CKR_OK;
    };
    if (!check(f->C_Initialize(nullptr), "C_Initialize")) return problem;
    CK_SLOT_ID slots[8];
    // On the way in, count is the room in slots; on return, it is the number of slots found. The
    // first slot that holds a token is taken as the one just initialised.
    CK_ULONG count = 8;
    CK_SESSION_HANDLE session = 0;
    if (check(f->C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList") && count > 0 &&
        check(f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), "C_OpenSession") &&
        check(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin)), std::strlen(kPin)),
              "C_Login")) {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE aes = CKK_AES;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        // The two flags are opposites: a sensitive key cannot be extracted, while the other one
        // can have its value read back.
        CK_BBOOL isSensitive = sensitive ? CK_TRUE : CK_FALSE, extractable = sensitive ? CK_FALSE : CK_TRUE;
        std::array<std::uint8_t, 16> value{};
        std::copy(key.begin(), key.end(), value.begin());
        // CKA_TOKEN makes the object outlive the session; without it the key would vanish at
        // C_CloseSession. CKA_PRIVATE hides it until the user has logged in.
        CK_ATTRIBUTE attributes[] = {
            {CKA_CLASS, &secret, sizeof secret},
            {CKA_KEY_TYPE, &aes, sizeof aes},
            {CKA_TOKEN, &yes, 1},
            {CKA_PRIVATE, &yes, 1},
            {CKA_SENSITIVE, &isSensitive, 1},
            {CKA_EXTRACTABLE, &extractable, 1},
            {CKA_ENCRYPT, &yes, 1},
            {CKA_DECRYPT, &no, 1},
            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
            {CKA_ID, &id, 1},
            {CKA_VALUE, value.data(), value.size()},
        };
        CK_OBJECT_HANDLE object = 0;
        check(f->C_CreateObject(session, attributes, std::size(attributes), &object), "C_CreateObject");
        // Cleared only after C_CreateObject, because the CKA_VALUE attribute points into this
        // array.
        value.fill(0);
        f->C_Logout(session);
        f->C_CloseSession(session);
    }
    // Reached on each path after a successful C_Initialize. The second import initialises the
    // module again in the same process, which PKCS#11 refuses while it is still initialised.
    f->C_Finalize(nullptr);
    return problem;
}

// The query follows module-path directly, so a non-empty one must begin with "&". Only the token
// name is escaped; pathAttributes must already be in URI form.
std::string SoftHsmBed::Uri(const std::string& pathAttributes, const std::string& query) const {
    return "pkcs11:token=" + escaped(kToken) + ";" + pathAttributes + "?module-path=" + kModule + query;
}

}  // namespace numora::test
