// A station whose master key is in a PKCS#11 token issues three cards through the batch start
// (the pin-source file of its card-system file logs it in), then says "ready" and waits for a
// line on standard input, so that test_secrets can read its whole memory. With a second
// argument (hexadecimal) it keeps those bytes in memory too: the search's own check.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"

using namespace numora;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<std::uint8_t> kept;
    if (argc > 2) {
        kept.resize(std::string(argv[2]).size() / 2);
        if (!base::ParseHexBytes(argv[2], kept)) return 2;
    }
    {
        reader::SimulatedReader reader;
        test::IssuingStation station(reader, std::string(argv[1]));
        if (!station.Start()) {
            std::cout << "refused: " << station.window.Label2 << std::endl;
            return 1;
        }
        for (const std::uint32_t serial : {0x1A2B3C4Du, 0x5E6F7081u, 0x92A3B4C5u}) {
            reader.placeCard(reader::MakeBlankCard(serial));
            station.Tick();
            std::cout << "card " << station.window.Label2 << std::endl;
            reader.takeCard();
            station.Tick();
        }
        station.Stop();
        // The window stays open: the token's session with it.
        std::cout << "ready " << kept.size() << std::endl;
        std::string line;
        std::getline(std::cin, line);
    }
    volatile std::uint8_t sink = 0;
    for (const std::uint8_t b : kept) sink = sink ^ b;
    return sink == 0xFF ? 3 : 0;
}
