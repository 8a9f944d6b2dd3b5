#include "support/SecretNeedles.h"

#include <algorithm>
#include <cctype>

#include "base/Hex.h"
#include "cards/CardRules.h"
#include "support/TestSupport.h"

namespace numora::test {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string bytesOf(const std::string& hex) {
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    base::ParseHexBytes(hex, bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<Needle> SecretNeedles(const cards::KeyBSecret& secret, const std::set<std::string>& serials) {
    std::vector<Needle> out;
    auto add = [&](const std::string& what, const std::string& hex, bool spaced) {
        out.push_back({what, hex});
        out.push_back({what + " (lower case)", lower(hex)});
        out.push_back({what + " (bytes)", bytesOf(hex)});
        if (spaced) {
            std::string s;
            for (std::size_t i = 0; i < hex.size(); i += 2) s += (i ? " " : "") + hex.substr(i, 2);
            out.push_back({what + " (spaced)", s});
            out.push_back({what + " (spaced, lower case)", lower(s)});
        }
    };
    if (secret.scheme == cards::KeyScheme::AesCmac) {
        add("master key", base::HexText(secret.master), true);
        // Half of it is enough to give it away.
        add("master key (first half)", base::HexText(std::span(secret.master.data(), 8)), false);
        add("master key (second half)", base::HexText(std::span(secret.master.data() + 8, 8)), false);
    } else {
        add("masks", base::HexText(secret.masks), true);
        std::string pairing, pairingSpaced;
        for (const auto& p : secret.pairing) {
            pairing += std::to_string(p[0]) + std::to_string(p[1]);
            pairingSpaced += (pairingSpaced.empty() ? "" : " ") + std::to_string(p[0]) + std::to_string(p[1]);
        }
        out.push_back({"pairing", pairing});
        out.push_back({"pairing (spaced)", pairingSpaced});
    }
    for (const auto& serial : serials) add("key B of " + serial, KeyBText(serial, secret), true);
    return out;
}

std::vector<std::string> FindNeedles(const std::string& where, const std::string& text, const std::vector<Needle>& needles) {
    std::vector<std::string> found;
    for (const auto& n : needles) {
        if (text.find(n.text) != std::string::npos) found.push_back(where + ": " + n.what);
    }
    return found;
}

std::vector<std::string> FindNeedlesInFiles(const std::vector<std::filesystem::path>& roots,
                                            const std::vector<Needle>& needles) {
    std::vector<std::string> found;
    for (const auto& root : roots) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const auto inFile = FindNeedles(entry.path().string(), ReadFile(entry.path().string()), needles);
            found.insert(found.end(), inFile.begin(), inFile.end());
        }
    }
    return found;
}

}  // namespace numora::test
