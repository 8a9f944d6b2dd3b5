#pragma once
// For the tests that run several stations as processes (the batch-station program) through a
// server's failover: each station's output and what its cards say. A station prints one line per
// card: "A number serial" once the number is allocated for the card, "I number serial" once it is
// issued.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "issuing/Messages.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace numora::test {

struct StationRun {
    std::string name;
    std::string out, err;
    std::unique_ptr<ChildProcess> process;
    int status = 0;

    // The station's lines with this tag, the tag taken off.
    std::vector<std::string> lines(const std::string& tag) const {
        std::istringstream in(ReadFile(out));
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(tag + " ", 0) == 0) found.push_back(line.substr(tag.size() + 1));
        }
        return found;
    }
};

// Starts `program` as a station issuing `cards` cards from `folder`, its serials from `serialBase`;
// its output beside the folder.
inline void StartStationRun(StationRun& s, const std::string& program, const std::string& folder, int cards,
                            const std::string& serialBase) {
    s.out = folder + ".out";
    s.err = folder + ".err";
    s.process = StartProgram({program, folder, std::to_string(cards), serialBase}, s.out, s.err);
}

// How many cards the station furthest behind has had a number allocated for.
inline std::size_t LeastAllocated(const std::vector<StationRun>& stations, std::size_t cards) {
    std::size_t least = cards;
    for (const StationRun& s : stations) least = std::min(least, s.lines("A").size());
    return least;
}

// The stations, ended, each issued its `cards` cards whole and waited for the server on the way
// (`logs`: what a failure shows besides the station's errors). The numbers on the cards, number
// -> serial; a number on two cards fails.
inline std::map<std::string, std::string> NumbersOnCards(const std::vector<StationRun>& stations, std::size_t cards,
                                                         const std::string& logs = {}) {
    std::map<std::string, std::string> onCards;
    for (const StationRun& s : stations) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.status, 0) << ReadFile(s.err) << logs;
        EXPECT_EQ(s.lines("A").size(), cards);
        EXPECT_EQ(s.lines("I").size(), cards);
        EXPECT_NE(ReadFile(s.err).find(issuing::msg::SharedServerWaiting), std::string::npos)
            << "never without a server";
        for (const std::string& line : s.lines("A")) {
            const std::string number = line.substr(0, line.find(' '));
            EXPECT_TRUE(onCards.emplace(number, line.substr(line.find(' ') + 1)).second) << "on two cards: " << number;
        }
    }
    EXPECT_EQ(onCards.size(), stations.size() * cards);
    return onCards;
}

// The server's "issued" rows, as "number|serial", hold every number on a card against its serial.
inline void ExpectJournaledAsOnCards(const std::vector<std::string>& issuedRows,
                                     const std::map<std::string, std::string>& onCards) {
    std::map<std::string, std::string> journaled;
    for (const std::string& row : issuedRows) journaled.emplace(row.substr(0, row.find('|')), row.substr(row.find('|') + 1));
    for (const auto& [number, serial] : onCards) EXPECT_EQ(journaled[number], serial) << number;
}

}  // namespace numora::test
