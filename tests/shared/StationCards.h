#pragma once
// What the station processes of the concurrency and failover tests share (the tests start them
// through support/ChildProcess.h, which ends them with the test): waiting out a server that does not answer, and a batch of blank cards laid
// one after the other on a simulated reader once the batch runs.
//
// Output: "A <number> <serial>" once a card holds its number (read off the card) and
// "I <number>" once the journal has its "issued" row, each line flushed; "E <message>" to stderr
// for each tick the server did not answer, "F <why>" before giving up; "R <message>" (exit
// status 3) when the batch stopped before its first card (the server refused the batch).

#include <chrono>
#include <functional>
#include <string>

#include "issuing/BatchValues.h"
#include "issuing/PlainWindowValues.h"
#include "reader/SimulatedReader.h"

namespace numora::test {

// Notes a tick the server did not answer and waits a little; exits with 1 once the process has
// waited `limit` in all.
class Patience {
public:
    explicit Patience(std::chrono::seconds limit = std::chrono::seconds(120));
    void operator()(const std::string& what) const;

private:
    std::chrono::steady_clock::time_point deadline_;
};

struct StationCards {
    issuing::PlainWindowValues& window;
    const issuing::BatchValues& batch;  // the running batch: its block
    reader::SimulatedReader& reader;
    std::function<void()> tick;         // one issuing tick
    std::function<std::size_t()> unsent;  // rows the journal has not taken yet
    int count;                          // cards
    unsigned long serialBase;           // the first card's serial; the others count up
};

// Issues the cards; returns the process's exit status (0: every card issued and journaled).
int IssueCards(const StationCards& run, const Patience& patient);

}  // namespace numora::test
