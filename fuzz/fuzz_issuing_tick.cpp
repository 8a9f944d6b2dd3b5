// The issuing tick against a reader whose statuses, serials, card removals and swaps, lost
// answers and unplugging come from the fuzzer input. Cards are the real card model, behind the
// simulated reader; a batch runs several ticks per input while the operator lays down, takes
// away and swaps cards, edits the number and the length, and ticks the skip-4 box; the settings
// file may refuse the save of the next number. Checked after every tick:
//  - no write to block 0, none outside the chosen number block and its sector trailer, none at
//    all with batch values that must be refused;
//  - every trailer written is key A + "78778869" + key B of the serial read in that tick, and
//    every card ends with its trailer as it was or with key B of its own serial; no sector is
//    ever blocked, no other block of any card changes;
//  - "卡号写入成功,放下一张卡！" (or the re-issue's sentence) is shown only after the number block write reported success,
//    and the card really holds that number then;
//  - within a batch no two cards get the same number, and the saved "kahao" never goes back;
//  - a refused save of the next number stops the batch before the number is written;
//  - with the journal: no number ever lands on two cards (read off the cards themselves, over
//    every batch of the input), a number another card holds is never written, and every number
//    on a card is in the journal against that card;
//  - with a shared server (a fake whose every call may succeed, fail before or after it took
//    effect, or refuse): a card's trailer is written only once the server allocated a number to
//    that card, every number on a card was allocated to that card, and a card is re-keyed at
//    most once each time it is laid down;
//  - the tick runs as the window runs it, on the issuing thread through the stop gate; the
//    operator may click 停止 between any two reader calls: no block is written after that.

#include <SQLiteCpp/SQLiteCpp.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "base/TextForms.h"
#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "issuing/BatchControl.h"
#include "issuing/IssuingSession.h"
#include "issuing/IssuingThread.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "issuing/ServerNumberSource.h"
#include "issuing/StopGate.h"
#include "issuing/WindowReport.h"
#include "journal/SqliteJournal.h"
#include "journal/postgresql/PgRange.h"
#include "reader/SimulatedReader.h"

using namespace numora;
using namespace numora::fuzz;
using issuing::TextValue;
using reader::MifareClassic1K;

namespace {

// Window values that remember every message shown during a tick.
class RecordingWindow : public issuing::PlainWindowValues {
public:
    void setLabel2(const base::Sentence& message) override {
        shown.push_back(message);
        PlainWindowValues::setLabel2(message);
    }
    std::vector<base::Sentence> shown;
};

struct Write {
    reader::KeyType key;
    std::int32_t block;
    std::string hex;  // the block's bytes, upper-case hexadecimal
    reader::Status result;
    std::string fieldUid;  // card in the field when the write was made ("" when none)
    std::string edit1;     // Edit1 at that moment
    std::string pending;   // the number kept for a card after an unknown outcome, at that moment
    std::string selectedUid;  // the card the last rf_card selected: the one the write is meant for
    int call = 0;             // the call's place in the tick
    bool afterStop = false;   // 停止 was clicked before the write began
};

struct Read {
    std::int32_t block;
    std::string hex;  // the bytes delivered, when result is Ok
    reader::Status result;
    int call = 0;
};

std::string hexOf(const reader::Block16& b) { return base::HexText(b); }

reader::Block16 blockOf(const std::string& hex) { return reader::ParseBlock(hex).value(); }

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The cards of one input, with the state they started in.
struct Deck {
    std::vector<std::shared_ptr<MifareClassic1K>> cards;
    std::vector<std::array<reader::Block16, reader::kBlocks>> initial;
};

// Fuzzer-driven faults around the simulated reader. Before every call one byte decides what
// happens: usually nothing; or the card is taken away, another one swapped in, the reader
// unplugged, the call fails with an arbitrary status, a write's answer is lost before or after
// it reached the card, the serial comes back as garbage. Once the input is used up every call
// goes through. Like a real reader (a PC/SC card handle, a PN532 target) and unlike the bare
// simulated reader, the serial read and the writes address only the card that rf_card
// selected: a card swapped in since does not answer.
class FuzzReader : public reader::ForwardingReader {
public:
    FuzzReader(FuzzedDataProvider& fdp, reader::SimulatedReader& sim, Deck& deck, RecordingWindow& window,
               const issuing::BatchValues& batch)
        : ForwardingReader(sim), fdp_(fdp), sim_(sim), deck_(deck), window_(window), batch_(batch) {}

    std::vector<Write> writes;
    std::vector<Read> reads;
    int calls = 0;               // calls in this tick
    // The operator clicks 停止 in the middle of a tick: the batch's gate closes.
    issuing::StopGate* gate = nullptr;
    bool stopped = false;        // in this tick
    std::string lastSerialRead;  // serial text of the last successful rf_rd_cardnum
    bool unplugged = false;
    // Trailers written to the card on the reader since it was last laid down (or found missing).
    int trailersThisLaying = 0;

    // The port and the write gate go straight to the simulated reader, which, like a reader
    // library, checks the gate right before the block goes out.

    reader::Status rf_card() override {
        const auto f = fault();
        if (f == Fault::Status) {
            trailersThisLaying = 0;  // no card, as far as the program can tell
            return failure();
        }
        const reader::Status r = sim_.rf_card();
        const auto now = r == reader::Status::Ok ? sim_.card()->uid() : std::vector<std::uint8_t>{};
        if (r != reader::Status::Ok || now != selected_) trailersThisLaying = 0;
        selected_ = now;
        return r;
    }

    reader::Status rf_rd_cardnum(std::span<char, reader::kSerialBufferSize> serial) override {
        const auto f = fault();
        if (f == Fault::Status || f == Fault::Second) {
            garbage(serial);
            return failure();
        }
        if (f == Fault::First && sim_.card() && sim_.portOpen()) {
            // A garbled serial. Text that is 8 hexadecimal digits would be another card's serial,
            // which no reader delivers: it becomes this card's serial in lower case instead.
            std::string text = fdp_.ConsumeBytesAsString(fdp_.ConsumeIntegralInRange<std::size_t>(0, 9));
            if (IsHexText(text.substr(0, 8), 8)) {
                text = sim_.card()->uidHex();
                for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::fill(serial.begin(), serial.end(), 0);
            std::copy_n(text.begin(), std::min(text.size(), serial.size()), serial.begin());
            lastSerialRead = std::string(serial.data(), strnlen(serial.data(), 8));
            return reader::Status::Ok;
        }
        if (sim_.card() && sim_.card()->uid() != selected_) return reader::Status::NoCard;
        const reader::Status r = sim_.rf_rd_cardnum(serial);
        if (r == reader::Status::Ok) lastSerialRead = std::string(serial.data(), strnlen(serial.data(), 8));
        return r;
    }

    reader::Status rf_load_key(const reader::Key& key) override {
        const auto f = fault();
        if (f == Fault::Status) return failure();
        return sim_.rf_load_key(key);
    }

    reader::Status rf_wr_card(reader::KeyType type, reader::BlockAddress block, const reader::Block16& data) override {
        const auto f = fault();
        Write w{type, block.value(), hexOf(data), reader::Status::Ok, sim_.card() ? sim_.card()->uidHex() : "",
                window_.Edit1, batch_.PendingNumber, selectedHex(), ++calls, stopped};
        if (f == Fault::Status) {
            w.result = failure();
        } else if (sim_.card() && sim_.card()->uid() != selected_) {
            // A reader writes to the card it selected; a card laid down since does not answer.
            w.result = reader::Status::NoCard;
        } else {
            if (f == Fault::First) sim_.queueWriteFault(reader::SimulatedReader::WriteFault::LostAfterCard);
            if (f == Fault::Second) sim_.queueWriteFault(reader::SimulatedReader::WriteFault::LostBeforeCard);
            w.result = sim_.rf_wr_card(type, block, data);
        }
        if (w.result == reader::Status::Ok && block.value() == batch_.SectorNo * 4 + 3) ++trailersThisLaying;
        writes.push_back(w);
        return w.result;
    }

    reader::Status rf_rd_card(reader::KeyType type, reader::BlockAddress block, reader::Block16& data) override {
        const auto f = fault();
        Read r{block.value(), "", reader::Status::Ok, ++calls};
        if (f == Fault::Status) {
            r.result = failure();
        } else if (sim_.card() && sim_.card()->uid() != selected_) {
            // A reader reads from the card it selected; a card laid down since does not answer.
            r.result = reader::Status::NoCard;
        } else {
            r.result = sim_.rf_rd_card(type, block, data);
            if (r.result == reader::Status::Ok) r.hex = hexOf(data);
        }
        reads.push_back(r);
        return r.result;
    }

    reader::Status rf_beep(std::int32_t n) override {
        (void)fault();
        return sim_.rf_beep(n);
    }

    void placeCard(std::size_t index) {
        if (deck_.cards.empty()) return;
        sim_.takeCard();
        sim_.placeCard(deck_.cards[index % deck_.cards.size()]);
    }

private:
    enum class Fault { None, Status, First, Second };

    Fault fault() {
        switch (fdp_.ConsumeIntegral<std::uint8_t>() % 16) {
        case 9: sim_.takeCard(); return Fault::None;
        case 10: placeCard(fdp_.ConsumeIntegral<std::uint8_t>()); return Fault::None;
        case 11:
            sim_.rf_unlink_com();
            unplugged = true;
            return Fault::None;
        case 12: return Fault::Status;
        case 13: return Fault::First;
        case 14: return Fault::Second;
        case 15:
            if (gate != nullptr) gate->Close();
            stopped = true;
            return Fault::None;
        default: return Fault::None;
        }
    }

    // Any status but Ok, the listed ones or not.
    reader::Status failure() {
        const auto s = fdp_.ConsumeIntegral<std::int32_t>();
        return s == 0 ? reader::Status::Failed : static_cast<reader::Status>(s);
    }

    std::string selectedHex() const { return base::HexText(selected_); }

    void garbage(std::span<char, reader::kSerialBufferSize> serial) {
        const std::string g = fdp_.ConsumeBytesAsString(serial.size());
        std::copy(g.begin(), g.end(), serial.begin());
    }

    FuzzedDataProvider& fdp_;
    reader::SimulatedReader& sim_;
    Deck& deck_;
    RecordingWindow& window_;
    const issuing::BatchValues& batch_;
    std::vector<std::uint8_t> selected_;  // serial of the card the last rf_card selected
};

std::shared_ptr<MifareClassic1K> makeCard(FuzzedDataProvider& fdp, const std::string& keyA) {
    const int kind = fdp.ConsumeIntegralInRange<int>(0, 9);
    std::vector<std::uint8_t> uid(kind == 9 ? 7 : 4);
    for (auto& b : uid) b = fdp.ConsumeIntegral<std::uint8_t>();
    auto card = std::make_shared<MifareClassic1K>(uid);
    if (uid.size() != 4 || kind < 5) return card;  // blank, or a card that cannot be issued
    // A card that carries keys already in some sectors: this system's own (the right key B, any
    // key A), another system's, or a transport-keyed trailer with other keys.
    const std::string keyB = ExpectedKeyB(card->uidHex());
    for (int sector = 0; sector < reader::kSectors; ++sector) {
        if (!fdp.ConsumeBool()) continue;
        std::string trailer;
        switch (kind) {
        case 5: trailer = (IsHexText(keyA, 12) ? upper(keyA) : "A0A1A2A3A4A5") + "78778869" + keyB; break;
        case 6: trailer = "B0B1B2B3B4B578778869" + keyB; break;
        case 7: trailer = "A0A1A2A3A4A578778869C0C1C2C3C4C5"; break;
        default: trailer = "D0D1D2D3D4D5FF078069E0E1E2E3E4E5"; break;
        }
        card->setRawBlock(reader::BlockAddress::TrailerOf(sector)->value(), blockOf(trailer));
    }
    return card;
}

std::string operatorNumber(FuzzedDataProvider& fdp) {
    switch (fdp.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return "V" + std::to_string(fdp.ConsumeIntegralInRange<int>(0, 99999));
    case 1: return std::to_string(fdp.ConsumeIntegral<std::uint64_t>());
    case 2: return "A9";
    case 3: return "  " + std::to_string(fdp.ConsumeIntegralInRange<int>(38, 45)) + "\t";
    default: return fdp.ConsumeRandomLengthString(20);
    }
}

std::string operatorLength(FuzzedDataProvider& fdp) {
    switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return "10";
    case 1: return std::to_string(fdp.ConsumeIntegralInRange<int>(-1, 20));
    case 2: return "16";
    default: return fdp.ConsumeRandomLengthString(3);
    }
}

std::string stripZeros(const std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// a comes strictly before b: same prefix, larger digit part.
bool before(const std::string& a, const std::string& b) {
    const auto sa = cards::SplitCardNumber(a), sb = cards::SplitCardNumber(b);
    if (sa.prefix != sb.prefix || sa.digits.empty() || sb.digits.empty()) return false;
    const std::string va = stripZeros(sa.digits), vb = stripZeros(sb.digits);
    return va.size() != vb.size() ? va.size() < vb.size() : va < vb;
}

// The journal has a row of a number whose padded block text is `padded` against `serial`.
bool journalHolds(journal::SqliteJournal& journal, const std::string& padded, const std::string& serial) {
    SQLite::Statement q(journal.database(), "SELECT number FROM issuance WHERE serial = ?");
    q.bind(1, serial);
    while (q.executeStep()) {
        std::string number = q.getColumn(0).getString();
        number.resize(16, '0');
        if (number == padded) return true;
    }
    return false;
}

bool contains(const std::vector<base::Sentence>& v, const base::Sentence& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}


// A shared server whose answers come from the fuzzer input: each call succeeds, fails before it
// took effect or after (the answer lost), or is refused. Allocations and rows are idempotent by
// request id, as on the real server.
class FakeServer : public journal::Journal {
public:
    explicit FakeServer(FuzzedDataProvider& fdp) : fdp_(fdp) {}

    bool AllocatesNumbers() const override { return true; }
    std::string BatchNumber(const std::string& number, std::int64_t length, bool) override {
        before();
        length_ = length;
        prefix_ = cards::SplitCardNumber(number).prefix;
        const std::string next = compose(value_);
        after();
        return next;
    }
    journal::Allocation AllocateNumber(const journal::AllocationRequest& request) override {
        before();
        auto known = allocations.find(request.requestId);
        if (known == allocations.end()) {
            const std::string number = compose(value_);
            if (number.size() > static_cast<std::size_t>(length_))
                throw journal::pg::RangeExhausted("the range has no number left");
            ++value_;
            known = allocations.emplace(request.requestId, std::make_pair(request.serial, number)).first;
            journal::JournalEntry reserved;
            reserved.serial = request.serial;
            reserved.number = number;
            rows.push_back(reserved);
        }
        FUZZ_CHECK(known->second.first == request.serial, "a request id reused for another card");
        after();
        return {known->second.second, false, {}, {}};
    }
    void Append(journal::JournalEntry& entry) override {
        before();
        FUZZ_CHECK(!entry.requestId.empty(), "a row sent without its request id");
        if (rowIds_.insert(entry.requestId).second) rows.push_back(entry);
        after();
    }
    std::optional<journal::JournalEntry> HolderOf(std::string_view, std::string_view) override { return std::nullopt; }
    bool IssuedBefore(std::string_view, std::string_view) override {
        before();
        return false;
    }
    std::vector<journal::JournalEntry> Unsettled(std::string_view) override {
        before();
        return {};
    }

    // The number allocated to the card `serial` whose block text (padded to 16) is `padded`.
    std::optional<std::string> allocatedTo(const std::string& padded, const std::string& serial) const {
        for (const auto& a : allocations) {
            std::string number = a.second.second;
            number.resize(16, '0');
            if (a.second.first == serial && number == padded) return a.second.second;
        }
        return std::nullopt;
    }
    bool anyAllocationFor(const std::string& serial) const {
        return std::any_of(allocations.begin(), allocations.end(), [&](const auto& a) { return a.second.first == serial; });
    }

    std::map<std::string, std::pair<std::string, std::string>> allocations;  // request id: serial, number
    std::vector<journal::JournalEntry> rows;

private:
    std::string compose(std::int64_t value) const {
        const std::string digits = std::to_string(value);
        return prefix_ + cards::PadDigitPart(prefix_, digits, length_);
    }
    // Before the call takes effect: the server may not answer, or refuse.
    void before() {
        switch (fdp_.ConsumeIntegral<std::uint8_t>() % 16) {
        case 12: throw journal::JournalError("no answer", journal::JournalFault::Unreachable);
        case 13:
            throw journal::JournalError("permission denied", journal::JournalFault::Refused,
                                        journal::JournalCause::Permission);
        default: break;
        }
    }
    // After it took effect: the answer may be lost.
    void after() {
        if (fdp_.ConsumeIntegral<std::uint8_t>() % 8 == 7)
            throw journal::JournalError("answer lost", journal::JournalFault::Unreachable);
    }

    FuzzedDataProvider& fdp_;
    std::int64_t value_ = 1;
    std::int64_t length_ = 10;
    std::string prefix_;
    std::set<std::string> rowIds_;
};

// The number source owns its server; the fake outlives the sources of the batches of an input.
class FakeServerLink : public journal::Journal {
public:
    explicit FakeServerLink(FakeServer& server) : s_(server) {}
    bool AllocatesNumbers() const override { return true; }
    std::string BatchNumber(const std::string& n, std::int64_t l, bool k) override { return s_.BatchNumber(n, l, k); }
    journal::Allocation AllocateNumber(const journal::AllocationRequest& r) override { return s_.AllocateNumber(r); }
    void Append(journal::JournalEntry& e) override { s_.Append(e); }
    std::optional<journal::JournalEntry> HolderOf(std::string_view n, std::string_view e) override { return s_.HolderOf(n, e); }
    bool IssuedBefore(std::string_view serial, std::string_view n) override { return s_.IssuedBefore(serial, n); }
    std::vector<journal::JournalEntry> Unsettled(std::string_view station) override { return s_.Unsettled(station); }

private:
    FakeServer& s_;
};

std::string numberOfBlock(const std::string& hex) {
    std::string number;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        number.push_back(static_cast<char>(Nibble(hex[k]) * 16 + Nibble(hex[k + 1])));
    return number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);

    // Batch values: mostly valid, sometimes what batch start must never let through.
    issuing::BatchValues batch;
    batch.SectorNo = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(0, 15) : fdp.ConsumeIntegralInRange<int>(-2, 17);
    batch.BlockNo = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(0, 2) : fdp.ConsumeIntegralInRange<int>(-1, 4);
    batch.SectorKeyA = fdp.ConsumeBool() ? "A0A1A2A3A4A5" : fdp.ConsumeBool() ? "a0b1c2d3e4f5" : fdp.ConsumeRandomLengthString(14);
    const bool batchValid = batch.SectorNo >= 0 && batch.SectorNo <= 15 && batch.BlockNo >= 0 && batch.BlockNo <= 2 &&
                            !(batch.SectorNo == 0 && batch.BlockNo == 0) && IsHexText(batch.SectorKeyA, 12);
    const int trailerBlock = batch.SectorNo * 4 + 3;
    const int numberBlock = batch.SectorNo * 4 + batch.BlockNo;

    Deck deck;
    const int cardCount = fdp.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < cardCount; ++i) {
        auto card = makeCard(fdp, batch.SectorKeyA);
        const bool twin = std::any_of(deck.cards.begin(), deck.cards.end(),
                                      [&](const auto& c) { return c->uid() == card->uid(); });
        if (twin) continue;  // every card has its own serial
        deck.cards.push_back(card);
        std::array<reader::Block16, reader::kBlocks> blocks{};
        for (int b = 0; b < reader::kBlocks; ++b) blocks[static_cast<std::size_t>(b)] = deck.cards.back()->rawBlock(b);
        deck.initial.push_back(blocks);
    }

    // One station alone, or stations sharing a server's range.
    const bool shared = fdp.ConsumeBool();
    FakeServer server(fdp);
    std::unique_ptr<issuing::ServerNumberSource> numbers;
    issuing::JournalSlot noLocalJournal;

    RecordingWindow window;
    window.Edit1 = operatorNumber(fdp);
    window.Edit2 = operatorLength(fdp);
    window.CheckBox1 = fdp.ConsumeBool();

    const std::filesystem::path dir = ScratchDir();
    std::filesystem::remove(dir / "sysset.ini");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(dir / (std::string(config::kJournalFileName) + suffix));
    }
    journal::SqliteJournal journal((dir / config::kJournalFileName).string());
    config::SettingsFile settings((dir / "sysset.ini").string());
    config::SettingsFile refusing((dir / "no-such-folder" / "sysset.ini").string());
    const cards::CardSystem cardSystem{cards::KeyBSecret{kMasks, kPairing}, ""};

    reader::SimulatedReader sim;
    FuzzReader reader(fdp, sim, deck, window, batch);
    issuing::StopGate gate;
    std::uint64_t batchCount = 0;
    issuing::GatedReader gated(reader, gate);
    reader.gate = &gate;
    reader.rf_link_com(0);
    window.Timer1Active = true;
    // A batch start with a shared server: a source of its own, on the server's one range.
    auto startSource = [&] {
        if (!shared) return;
        numbers.reset();
        const auto length = base::ParseInteger(window.Edit2).value_or(10);
        const std::string typed = base::TrimText(window.Edit1);
        const bool usable = length >= 1 && length <= 16 && static_cast<std::int64_t>(typed.size()) <= length &&
                            cards::TrailingDigits(typed) > 0;
        const auto stationNumber =
            cards::CardNumber::Normalised(usable ? typed : "S1", usable ? length : 10, window.CheckBox1);
        numbers = std::make_unique<issuing::ServerNumberSource>(
            std::make_unique<FakeServerLink>(server),
            issuing::ServerBatch{stationNumber, "desk-1", "b1", batch.SectorNo, batch.BlockNo},
            issuing::ServerNumberSource::Mode::Inline);
    };
    startSource();

    // Numbers issued since the operator last set the number or the length, and the saved number.
    std::set<std::string> issued;
    std::string saved;     // "kahao" as last seen
    std::string baseline;  // "kahao" as saved since the operator last set the number or the length
    std::map<std::string, std::string> cardOfNumber;  // every number seen on a card, and that card

    issuing::IssuingThread issuingThread;
    for (int tick = 0; tick < 32 && fdp.remaining_bytes() > 0; ++tick) {
        // The operator between two ticks.
        bool refuseSave = false;
        switch (fdp.ConsumeIntegralInRange<int>(0, 11)) {
        case 0: case 1: reader.placeCard(fdp.ConsumeIntegral<std::uint8_t>()); break;
        case 2: case 3: sim.takeCard(); break;
        case 4: window.Edit1 = operatorNumber(fdp); issued.clear(); baseline.clear(); break;
        case 5: window.Edit2 = operatorLength(fdp); issued.clear(); baseline.clear(); break;
        // The skip-4 box changes the next number too: the one saved before a refused write may be
        // saved anew, lower (44 instead of 50 after 43), when the write is tried again.
        case 6: window.CheckBox1 = !window.CheckBox1; baseline.clear(); break;
        case 7: refuseSave = true; break;
        default: break;
        }
        if (reader.unplugged && fdp.ConsumeBool()) {  // the reader is plugged back in
            reader.rf_link_com(0);
            reader.unplugged = false;
        }

        reader.writes.clear();
        reader.reads.clear();
        reader.calls = 0;
        reader.lastSerialRead.clear();
        window.shown.clear();
        const int countBefore = batch.IssuedCount;
        const std::string pendingBefore = batch.PendingNumber;
        // The number the window's Edit1 and Edit2 give a card in this tick, if they give one.
        const std::string planned = [&] {
            const auto length = base::ParseInteger(window.Edit2);
            const std::string typed = base::TrimText(window.Edit1);
            if (!length || *length < static_cast<std::int64_t>(typed.size())) return std::string();
            return cards::NormaliseCardNumber(typed, *length);
        }();
        // The tick as the window runs it: on the issuing thread, through the stop gate, with the
        // window's values as they were when it began; its report applied afterwards.
        reader.stopped = false;
        const std::uint64_t batchNo = ++batchCount;
        gate.Open(batchNo);  // a batch stopped in the tick before is started again
        issuing::WindowReport report(window);
        issuing::IssuingContext ctx{report,     batch, gated, refuseSave ? refusing : settings, cardSystem,
                                    shared ? static_cast<journal::Journal&>(noLocalJournal) : journal,
                                    numbers.get(), [&] { return gated.closed(); }};
        issuing::TickResult result;
        issuingThread.Post([&] {
            gated.forBatch(batchNo);
            try {
                result = issuing::IssuingTick(ctx);
            } catch (...) {
                report.fail(std::current_exception());
            }
            if (result.ended) {  // the batch's end on the issuing thread, as BatchControl ends it
                batch.ReaderStatus = gated.rf_unlink_com();
                if (numbers) numbers->Stop();
            }
        });
        issuingThread.WaitIdle(std::chrono::hours(1));
        try {
            report.applyTo(window, true);
        } catch (const base::ConversionError&) {
            // Edit2 is not an integer: the window shows the error box; the batch goes on.
        }
        for (const auto& w : reader.writes)
            FUZZ_CHECK(!w.afterStop || (w.result != reader::Status::Ok && w.result != reader::Status::OutcomeUnknown),
                       "a block written after 停止");

        // Writes: where, how much, what.
        FUZZ_CHECK(batchValid || reader.writes.empty(), "a write with batch values that must be refused");
        const std::string expectedTrailer =
            upper(batch.SectorKeyA) + "78778869" + (IsHexText(reader.lastSerialRead, 8) ? ExpectedKeyB(reader.lastSerialRead) : "?");
        const Write* numberWrite = nullptr;
        for (const auto& w : reader.writes) {
            FUZZ_CHECK(w.block != 0, "a write to block 0");
            FUZZ_CHECK(w.block == trailerBlock || w.block == numberBlock, "a write to block " + std::to_string(w.block));
            if (w.block == trailerBlock) {
                FUZZ_CHECK(w.hex == expectedTrailer, "trailer " + Show(w.hex) + " for the serial " +
                                                         Show(reader.lastSerialRead) + ", expected " + expectedTrailer);
            } else {
                FUZZ_CHECK(w.key == reader::KeyType::B, "number written without key B");
                // Edit1's number, or the number kept for this card after an unknown outcome.
                std::string padded = planned, pendingPadded = w.pending;
                padded.resize(16, '0');
                pendingPadded.resize(16, '0');
                // A shared server's number: one allocated to this very card.
                const bool fromServer = shared && server.allocatedTo(numberOfBlock(w.hex), w.selectedUid);
                FUZZ_CHECK((!shared && !planned.empty() && planned.size() <= 16 && w.hex == cards::TextToHex(padded)) ||
                               (!w.pending.empty() && w.hex == cards::TextToHex(pendingPadded)) || fromServer,
                           "number block " + Show(w.hex) + " while Edit1 holds " + Show(w.edit1));
                numberWrite = &w;
            }
        }

        // Success is shown only when the number block, read back after the last write to it (or,
        // for a number whose write had no answer, read before any write), holds the number.
        // (a card that had an earlier number is told its old and new number instead)
        const bool success = contains(window.shown, issuing::msg::NumberWritten) ||
                             std::any_of(window.shown.begin(), window.shown.end(), [](const base::Sentence& s) {
                                 return s.pattern() == issuing::msg::ReissueWritten;
                             });
        const Read* proof = nullptr;
        for (const auto& r : reader.reads) {
            if (r.block == numberBlock && r.result == reader::Status::Ok && (numberWrite == nullptr || r.call > numberWrite->call)) proof = &r;
        }
        std::string pendingHex = pendingBefore;
        pendingHex.resize(16, '0');
        const bool proved = proof != nullptr && (numberWrite != nullptr ? numberWrite->result == reader::Status::Ok && proof->hex == numberWrite->hex
                                                                        : !pendingBefore.empty() &&
                                                                              proof->hex == cards::TextToHex(pendingHex));
        FUZZ_CHECK(success == proved, success ? "success shown without the number read back from the card"
                                              : "the number read back from the card but no success shown");
        FUZZ_CHECK(batch.IssuedCount == countBefore + (success ? 1 : 0), "issued count");
        if (success) {
            FUZZ_CHECK(numberWrite == nullptr || &reader.writes.back() == numberWrite, "a write after the number write");
            const std::string proven = proof->hex;
            const std::string fieldUid = numberWrite != nullptr ? numberWrite->fieldUid : reader.lastSerialRead;
            std::shared_ptr<MifareClassic1K> card;
            for (const auto& c : deck.cards) {
                if (upper(c->uidHex()) == upper(fieldUid)) card = c;
            }
            FUZZ_CHECK(card && hexOf(card->rawBlock(numberBlock)) == proven,
                       "success shown but card " + fieldUid + " does not hold " + proven);
            // A number kept for a card after an unknown outcome goes to that card alone.
            const bool rewrite = !pendingBefore.empty();
            const std::string number =
                rewrite ? pendingBefore
                        : shared ? server.allocatedTo(numberOfBlock(numberWrite->hex), numberWrite->selectedUid).value()
                                 : planned;
            FUZZ_CHECK(issued.insert(number).second, "number issued twice in one batch: " + Show(number));
            // A rewrite of a kept number leaves Edit1 where it is (the operator may have set it).
            FUZZ_CHECK(rewrite || before(number, window.Edit1),
                       "Edit1 " + Show(window.Edit1) + " does not follow " + Show(number));
            FUZZ_CHECK(window.Label2 == issuing::msg::NumberWritten ||
                           window.Label2.rfind(issuing::msg::ReissueWritten.substr(0, issuing::msg::ReissueWritten.find("%1")), 0) == 0,
                       "issued card reported as " + Show(window.Label2));
        }
        // A save is refused by the file system, or because the number holds a character no
        // settings file can keep (a zero byte, a line break), or bytes that are no UTF-8 text
        // (a file may not give them back as they are): before the number is written.
        const bool saveRefused = std::any_of(window.shown.begin(), window.shown.end(), [](const base::Sentence& m) {
            return m.pattern() == issuing::msg::NumberNotSaved;
        });
        if (saveRefused) {
            FUZZ_CHECK(numberWrite == nullptr, "a number written although its successor was not saved");
            FUZZ_CHECK(window.Label2 == issuing::msg::Fill(issuing::msg::NumberNotSaved, {window.Edit1}),
                       "refused save reported as " + Show(window.Label2));
            const bool unsavable =
                window.Edit1.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos || !Utf8Text(window.Edit1);
            FUZZ_CHECK(refuseSave || unsavable, "a save refused for no reason");
            FUZZ_CHECK(result.ended == issuing::StopReason::NumberNotSaved, "batch not ended after a refused save");
        }
        // A number another card holds stops the batch before this card is touched.
        const bool held = std::any_of(window.shown.begin(), window.shown.end(),
                                      [](const base::Sentence& m) { return m.pattern() == issuing::msg::NumberHeld; });
        if (held)
            FUZZ_CHECK(reader.writes.empty() && result.ended == issuing::StopReason::NumberSource,
                       "a held number did not stop the batch untouched");
        // The number first: no trailer for a card the server has no number for; a card is re-keyed
        // at most once each time it is laid down.
        for (const auto& w : reader.writes) {
            if (shared && w.block == trailerBlock && w.result == reader::Status::Ok)
                FUZZ_CHECK(server.anyAllocationFor(w.selectedUid), "card " + w.selectedUid + " re-keyed without a number");
        }
        FUZZ_CHECK(reader.trailersThisLaying <= 1, "a card re-keyed again while it lay on the reader");
        const bool serverRefused = shared && (window.Label2 == issuing::msg::SharedServerNoPermission ||
                                              window.Label2Sentence.pattern() == issuing::msg::RangeExhaustedText);
        if (result.ended) {
            FUZZ_CHECK(held || saveRefused || serverRefused, "the batch stopped: " + Show(window.Label2));
            // A shared batch starts again on the range the window's number names now.
            if (shared) baseline.clear();
            startSource();
            // The operator starts the batch again, going on from the number shown.
            reader.rf_link_com(0);
            batch.LastSerial.clear();
            batch.IssuedCount = 0;
        }

        // The saved number only moves forward within a batch, and only just before a number write.
        const std::string now = settings.ReadString("softinfo", "kahao", "");
        if (success && pendingBefore.empty()) {
            FUZZ_CHECK(now == window.Edit1, "saved " + Show(now) + " while Edit1 holds " + Show(window.Edit1));
        }
        if (now != saved) {
            // 停止 between the reservation and the write leaves the number reserved, not written.
            FUZZ_CHECK(numberWrite != nullptr || reader.stopped, "kahao changed without a number write");
            FUZZ_CHECK(baseline.empty() || before(baseline, now),
                       "kahao went back from " + Show(baseline) + " to " + Show(now));
            saved = baseline = now;
        }

        // Every card: nothing but the chosen number block and trailer ever changes; a changed
        // trailer carries the card's own key B; no sector is blocked.
        for (std::size_t i = 0; i < deck.cards.size(); ++i) {
            const auto& card = *deck.cards[i];
            for (int b = 0; b < reader::kBlocks; ++b) {
                const bool changed = card.rawBlock(b) != deck.initial[i][static_cast<std::size_t>(b)];
                if (!changed) continue;
                FUZZ_CHECK(batchValid && b != 0 && (b == trailerBlock || b == numberBlock),
                           "card " + card.uidHex() + " block " + std::to_string(b) + " changed");
                if (b == trailerBlock) {
                    const std::string want = upper(batch.SectorKeyA) + "78778869" + ExpectedKeyB(card.uidHex());
                    FUZZ_CHECK(hexOf(card.rawBlock(b)) == want,
                               "card " + card.uidHex() + " trailer " + hexOf(card.rawBlock(b)) + ", expected " + want);
                }
            }
            for (int s = 0; s < reader::kSectors; ++s) FUZZ_CHECK(!card.sectorBlocked(s), "sector blocked");
            // No number on two cards, ever: read off the cards, across every batch of the input.
            if (batchValid && card.rawBlock(numberBlock) != deck.initial[i][static_cast<std::size_t>(numberBlock)]) {
                const std::string onCard = hexOf(card.rawBlock(numberBlock));
                const auto [at, fresh] = cardOfNumber.emplace(onCard, card.uidHex());
                FUZZ_CHECK(fresh || at->second == card.uidHex(),
                           "number " + onCard + " on cards " + at->second + " and " + card.uidHex());
                const std::string number = numberOfBlock(onCard);
                FUZZ_CHECK(shared ? server.allocatedTo(number, card.uidHex()).has_value()
                                  : journalHolds(journal, number, card.uidHex()),
                           "number block " + onCard + " of card " + card.uidHex() + " is not in the journal");
            }
        }
    }
    return 0;
}
