#pragma once
// A simulated reader with MIFARE Classic 1K cards in its field, for tests and demos. The cards
// are the full card model: the simulated reader only moves bytes between the caller and the
// card, so a write that the card refuses fails here as it would on a real reader.
//
// Cards can be placed, taken away and swapped between (and, through the hook, during) calls.
// As on a real reader, rf_rd_cardnum and rf_wr_card speak only to the card that the last rf_card
// selected: a card laid down in its place is not addressed until rf_card selects it, so a write
// meant for one card can never land on another.
// Every call is logged. Faults can be injected (and an answer held back, as from a hung reader): a port that cannot be opened, a reader that goes
// away, a card taken away between two calls, a write that fails before or after it reached the
// card (with the card staying or leaving the field); the card itself can store a write wrongly
// (MifareClassic1K::corruptNextWrite).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "reader/MifareClassic.h"
#include "reader/Reader.h"

namespace numora::reader {

class SimulatedReader : public Reader {
public:
    struct Call {
        std::string op;                 // "rf_card", "rf_wr_card", ...
        std::vector<std::int32_t> args; // the port, the beep pattern, the block address
        std::optional<KeyType> keyType; // rf_wr_card and rf_rd_card
        std::string text;               // the key or the block (hexadecimal text), the serial read
        Status result = Status::Ok;
    };

    enum class WriteFault {
        None,
        LostBeforeCard,    // the write never reaches the card, no answer: OutcomeUnknown
        LostAfterCard,     // the card stores the block but the answer is lost: OutcomeUnknown
        Refused,           // the card refuses the write (NAK): Failed, nothing stored
        PulledBeforeCard,  // the card leaves the field before it got the block: OutcomeUnknown
        PulledAfterCard,   // the card stores the block and leaves before it answers: OutcomeUnknown
    };

    // The seven reader operations.
    Status rf_link_com(std::int32_t port) override;
    Status rf_unlink_com() override;
    Status rf_card() override;
    Status rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) override;
    Status rf_load_key(const Key& key) override;
    Status rf_wr_card(KeyType type, BlockAddress block, const Block16& data) override;
    Status rf_rd_card(KeyType type, BlockAddress block, Block16& data) override;
    Status rf_beep(std::int32_t n) override;
    base::Sentence lastProblem() const override {
        const Guard guard(*this);
        return problem_;
    }

    // The field. Placing a card replaces any card that lies there. A card taken away loses
    // power: it comes back unselected.
    void placeCard(std::shared_ptr<MifareClassic1K> card);
    std::shared_ptr<MifareClassic1K> takeCard();
    std::shared_ptr<MifareClassic1K> card() const {
        const Guard guard(*this);
        return card_;
    }
    // The card in the field as it is now (a copy, taken under the reader's lock).
    std::optional<MifareClassic1K> cardNow() const {
        const Guard guard(*this);
        if (!card_) return std::nullopt;
        return *card_;
    }

    // Faults.
    void setPortFails(bool fails) {
        const Guard guard(*this);
        portFails_ = fails;
    }
    // The reader goes away (rf_card finds no card and says why) or comes back.
    void setReaderGone(bool gone) {
        const Guard guard(*this);
        readerGone_ = gone;
    }
    // The next rf_wr_card calls meet these faults in order (a fault given a block waits for a
    // write to that block); an empty queue means no fault.
    void queueWriteFault(WriteFault fault, std::optional<std::int32_t> block = std::nullopt) {
        const Guard guard(*this);
        writeFaults_.push_back({fault, block});
    }
    // Runs before every operation with its name; a test can take or swap the card here.
    void setBeforeCall(std::function<void(const std::string& op)> hook) {
        const Guard guard(*this);
        beforeCall_ = std::move(hook);
    }
    // Makes rf_rd_cardnum deliver this text (up to 14 characters) instead of the card's serial.
    void setSerialOverride(std::optional<std::string> serial) {
        const Guard guard(*this);
        serialOverride_ = std::move(serial);
    }
    // A reader that hangs: the next call of `op` ("rf_rd_cardnum", "rf_wr_card", ...; empty:
    // any) is carried out, then its answer is held back for `hold` before the call returns.
    // The thread-safe members below let a test on another thread watch and end the hold.
    void holdNextAnswer(std::chrono::milliseconds hold, std::string op = {});
    // A held answer is waiting now (its call logged already, see calls()).
    bool holding() const;
    // Waits until a held answer is waiting; false when none came within `timeout`.
    bool waitUntilHolding(std::chrono::milliseconds timeout) const;
    // The held answer goes at once (and one still armed is dropped).
    void releaseHold();

    bool portOpen() const {
        const Guard guard(*this);
        return openPort_.has_value();
    }
    std::optional<std::int32_t> openPort() const {
        const Guard guard(*this);
        return openPort_;
    }
    // A copy: the log goes on growing on the thread that calls the reader.
    std::vector<Call> calls() const {
        const Guard guard(*this);
        return calls_;
    }
    // Commands that reached a card in the field (selections, serial reads, authentications,
    // reads and writes, one each): a call refused before that counts nothing.
    std::uint64_t cardCommands() const {
        const Guard guard(*this);
        return cardCommands_;
    }
    void clearCalls() {
        const Guard guard(*this);
        calls_.clear();
    }

private:
    // Every member runs under the reader's lock (a test's thread lays cards while the issuing
    // thread calls the reader); a held answer is waited for after the lock is let go.
    class Guard {
    public:
        explicit Guard(const SimulatedReader& reader);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        const SimulatedReader& reader_;
    };
    Status record(Call call);
    void holdAnswer(std::chrono::milliseconds hold) const;
    WriteFault takeWriteFault(std::int32_t block);
    // Why a block read or write goes no further than the reader (in the contract's order of
    // checks), or Ok when it reaches the card.
    Status blockAccessRefusal(bool argumentsGood) const;
    Status writeToCard(KeyType type, BlockAddress block, const Block16& data, WriteFault fault);
    // Authenticates the selected card to the sector of `block`, unless it still is.
    bool authenticate(BlockAddress block, KeyType type);
    bool selectedInField() const;

    std::optional<std::int32_t> openPort_;
    std::shared_ptr<MifareClassic1K> card_;
    std::shared_ptr<MifareClassic1K> selected_;  // the card the last rf_card selected
    std::optional<Key> loadedKey_;
    std::optional<CardAuthentication> authenticated_;  // what the selected card still holds
    bool portFails_ = false;
    bool readerGone_ = false;
    struct QueuedFault {
        WriteFault fault;
        std::optional<std::int32_t> block;
    };
    std::vector<QueuedFault> writeFaults_;
    base::Sentence problem_;
    std::function<void(const std::string&)> beforeCall_;
    std::optional<std::string> serialOverride_;
    std::vector<Call> calls_;
    std::uint64_t cardCommands_ = 0;

    mutable std::recursive_mutex mutex_;
    mutable int depth_ = 0;  // Guards in the calling thread (the hook may call in again)
    mutable std::optional<std::chrono::milliseconds> heldAnswer_;  // for the outermost Guard
    mutable std::mutex holdMutex_;
    mutable std::condition_variable holdChanged_;
    struct ArmedHold {
        std::chrono::milliseconds hold;
        std::string op;
    };
    std::optional<ArmedHold> armedHold_;
    mutable bool holding_ = false;
    mutable bool released_ = false;
};

// A card in factory state with a 4-byte serial (most significant byte first).
std::shared_ptr<MifareClassic1K> MakeBlankCard(std::uint32_t serial);

}  // namespace numora::reader
