#include "issuing/Rekey.h"

#include <array>
#include <cctype>
#include <map>
#include <optional>

#include "cards/CardRules.h"
#include "issuing/Messages.h"
#include "journal/JournalRules.h"
#include "journal/StationJournal.h"

namespace numora::issuing {
namespace {

using journal::Outcome;
using reader::KeyType;
using reader::Status;

// A key that is cleared when it goes.
struct ClearedKey {
    reader::Key key{};
    ~ClearedKey() { reader::ClearKeyBytes(key); }
};

// A row's key version; 0 (not recorded) is version 1, the one before versions were named.
std::int32_t versionOfRow(const journal::JournalEntry& row) { return row.keyVersion == 0 ? 1 : row.keyVersion; }

class RekeySession {
public:
    explicit RekeySession(RekeyContext& ctx) : ctx_(ctx), r_(ctx.reader), p_(ctx.parameters) {}

    RekeyResult Run() {
        if (!ctx_.cardSystem.secret) return done(RekeyResult::Kind::Invalid, ctx_.cardSystem.problem);
        block_ = reader::BlockAddress::InSector(p_.sector, p_.block);
        const std::optional<reader::Key> keyA = reader::ParseKey(p_.keyA);
        if (!block_ || block_->isTrailer() || !keyA) return done(RekeyResult::Kind::Invalid, {});
        keyA_.key = *keyA;
        if (!identify()) return result_;
        if (result_.serial == ctx_.state.lastSerial) return done(RekeyResult::Kind::AlreadyDone, {});
        const cards::KeyBSecret* opened = openingVersion();
        if (opened == nullptr) return result_;
        result_.number = cards::NumberFromBlock(ctx_.cardSystem.layout, before_, p_.length, p_.prefix).value_or("");
        if (result_.number.empty()) return finished(RekeyResult::Kind::Refused, msg::RekeyNoNumber);
        const std::int32_t current = ctx_.cardSystem.secret->version;
        result_.to = current;
        if (opened->version == current) return settleCurrent();
        result_.from = opened->version;
        if (halted()) return done(RekeyResult::Kind::Halted, msg::RekeyStopped);
        return writeTrailer();
    }

private:
    bool halted() const { return ctx_.stopped && ctx_.stopped(); }

    RekeyResult done(RekeyResult::Kind kind, base::Sentence message) {
        result_.kind = kind;
        result_.message = std::move(message);
        return result_;
    }
    // The card is done with while it lies there.
    RekeyResult finished(RekeyResult::Kind kind, base::Sentence message) {
        ctx_.state.lastSerial = result_.serial;
        return done(kind, std::move(message));
    }

    bool identify() {
        if (r_.rf_card() != Status::Ok) {
            ctx_.state.lastSerial.clear();
            done(RekeyResult::Kind::NoCard, {});
            return false;
        }
        if (reader::ReadSerial(r_, result_.serial) != Status::Ok) {
            done(RekeyResult::Kind::NoCard, {});
            return false;
        }
        return true;
    }

    // The version whose key B opens the number block, the current one first; its bytes in before_.
    const cards::KeyBSecret* openingVersion() {
        for (const cards::KeyBSecret* version : ctx_.cardSystem.versions()) {
            if (cards::FitOfSerial(result_.serial, *version) != cards::SerialFit::Fits) continue;
            std::optional<reader::Key> keyB = cards::DeriveKeyB(result_.serial, *version);
            if (!keyB) continue;
            ClearedKey key{*keyB};
            reader::ClearKeyBytes(keyB);
            Status status = r_.rf_load_key(key.key);
            if (status == Status::Ok) status = r_.rf_rd_card(KeyType::B, *block_, before_);
            if (status == Status::Ok) return version;
            if (status != Status::Failed) {
                done(RekeyResult::Kind::NoCard, msg::CheckCardLost);
                return nullptr;
            }
        }
        finished(RekeyResult::Kind::Refused, msg::RekeyNoVersion);
        return nullptr;
    }

    // The card opens with the current version: re-keyed already, journaled unless the journal's
    // latest keying row of it names an earlier version (a re-key without its row: finished now).
    RekeyResult settleCurrent() {
        std::optional<journal::JournalEntry> keyed;
        if (const journal::JournalRules* rules = ctx_.journal.Rules()) {
            try {
                for (const auto& row : rules->CardHistory(reader::UpperCaseSerial(result_.serial)))
                    if (row.outcome == Outcome::Issued || row.outcome == Outcome::Reissued || row.outcome == Outcome::Rekeyed)
                        keyed = row;
            } catch (const journal::JournalError& e) {
                return done(RekeyResult::Kind::JournalFailed, e.sentence());
            }
        }
        if (!keyed || versionOfRow(*keyed) >= result_.to)
            return finished(RekeyResult::Kind::Current, {msg::RekeyAlreadyCurrent, {base::Verbatim(std::to_string(result_.to))}});
        result_.from = versionOfRow(*keyed);
        return journalRekeyed();
    }

    RekeyResult writeTrailer() {
        std::optional<reader::Key> oldKey = cards::DeriveKeyB(result_.serial, *ctx_.cardSystem.ofVersion(result_.from));
        std::optional<reader::Key> newKey = cards::DeriveKeyB(result_.serial, *ctx_.cardSystem.secret);
        // No key B of the current version for this card (a token without its session, a serial
        // its scheme does not take): nothing is written.
        if (!oldKey || !newKey) {
            reader::ClearKeyBytes(oldKey);
            reader::ClearKeyBytes(newKey);
            return finished(RekeyResult::Kind::Refused, msg::RekeyNoVersion);
        }
        ClearedKey oldB{oldKey.value_or(reader::Key{})}, newB{newKey.value_or(reader::Key{})};
        reader::ClearKeyBytes(oldKey);
        reader::ClearKeyBytes(newKey);
        reader::Block16 trailer = cards::SystemTrailer(keyA_.key, newB.key);
        struct Cleared {
            reader::Block16& block;
            ~Cleared() { reader::ClearKeyBytes(block); }
        } clearTrailer{trailer};
        r_.rf_load_key(oldB.key);
        const Status written = r_.rf_wr_card(KeyType::B, block_->trailer(), trailer);
        if (written == Status::PortClosed && halted()) return done(RekeyResult::Kind::Halted, msg::RekeyStopped);
        if (written == Status::Failed) {
            if (!append(rowOf(Outcome::WriteRefused, result_.from)))
                return done(RekeyResult::Kind::JournalFailed, journalProblem_);
            return finished(RekeyResult::Kind::Refused, msg::RekeyRefused);
        }
        if (written != Status::Ok) return unknown();
        // Read back with the new key B: the block as it was.
        reader::Block16 after{};
        Status read = r_.rf_load_key(newB.key);
        if (read == Status::Ok) read = r_.rf_rd_card(KeyType::B, *block_, after);
        if (read != Status::Ok || after != before_) return unknown();
        return journalRekeyed();
    }

    RekeyResult unknown() {
        ctx_.state.lastSerial.clear();
        r_.rf_beep(2);
        return done(RekeyResult::Kind::OutcomeUnknown, {msg::RekeyOutcomeUnknown, {base::Verbatim(result_.number)}});
    }

    RekeyResult journalRekeyed() {
        if (!append(rowOf(Outcome::Rekeyed, result_.to))) return done(RekeyResult::Kind::JournalFailed, journalProblem_);
        ++ctx_.state.rekeyed;
        r_.rf_beep(1);
        return finished(RekeyResult::Kind::Rekeyed,
                        {msg::RekeyDone,
                         {base::Verbatim(result_.number), base::Verbatim(std::to_string(result_.from)),
                          base::Verbatim(std::to_string(result_.to))}});
    }

    journal::JournalEntry rowOf(Outcome outcome, std::int32_t version) const {
        journal::JournalEntry e;
        e.station = p_.station;
        e.batch = p_.batch;
        e.serial = reader::UpperCaseSerial(result_.serial);
        e.number = result_.number;
        e.sector = p_.sector;
        e.block = p_.block;
        e.outcome = outcome;
        e.keyVersion = version;
        return e;
    }

    bool append(journal::JournalEntry row) {
        try {
            ctx_.journal.Append(row);
            return true;
        } catch (const journal::JournalError& e) {
            journalProblem_ = e.sentence();
            return false;
        }
    }

    RekeyContext& ctx_;
    reader::Reader& r_;
    const RekeyParameters& p_;
    std::optional<reader::BlockAddress> block_;
    ClearedKey keyA_;
    reader::Block16 before_{};
    base::Sentence journalProblem_;
    RekeyResult result_;
};

}  // namespace

RekeyResult RekeyTick(RekeyContext& ctx) { return RekeySession(ctx).Run(); }

base::Sentence LogInToKeyVersionTokens(cards::CardSystem& cardSystem, cards::TokenPin& pin, TokenLogins* kept) {
    if (!cardSystem.secret) return cardSystem.problem;
    TokenLogins here;
    TokenLogins& logins = kept != nullptr ? *kept : here;
    logins.pinNeeded = false;
    std::vector<cards::KeyBSecret*> versions{&*cardSystem.secret};
    for (cards::KeyBSecret& earlier : cardSystem.earlier) versions.push_back(&earlier);
    for (cards::KeyBSecret* version : versions) {
        if (version->token.empty()) continue;
        auto& session = logins.sessions[version->token];
        if (session == nullptr) {
            // Each login gets the PIN (two keys in one token are two URIs); the copy is cleared by it.
            cards::TokenPin copy(pin.text());
            cards::TokenLogin login = cards::LogInToToken(version->tokenUri, copy);
            if (login.problem) {
                logins.sessions.erase(version->token);
                logins.pinNeeded = login.problem->fault == cards::TokenFault::PinNeeded;
                pin.clear();
                return login.problem->sentence;
            }
            session = std::move(login.key);
        }
        version->tokenKey = session;
    }
    pin.clear();
    return {};
}

RekeyOnceAnswer RekeyCardOnce(reader::Reader& reader, RekeyOnceRequest request) {
    cards::CardSystem cardSystem = cards::LoadCardSystem(request.cardSystemFile);
    if (!cardSystem.secret) return {{cardSystem.problem}};
    TokenLogins here;
    TokenLogins& logins = request.logins != nullptr ? *request.logins : here;
    if (base::Sentence problem = LogInToKeyVersionTokens(cardSystem, request.pin, &logins); !problem.empty())
        return {{problem}, logins.pinNeeded};
    std::unique_ptr<journal::Journal> journal;
    try {
        const config::StationSettings station = config::LoadStationSettings(request.stationPath, journal::HostName());
        if (!station.problem.empty()) return {{station.problem}};
        request.parameters.station = station.station;
        request.parameters.batch = journal::UtcNowIso8601();
        journal = journal::OpenStationJournal(station, request.journalPath);
    } catch (const journal::JournalError& e) {
        return {{msg::RecordUnreadable, e.sentence()}};
    }
    if (reader.rf_link_com(request.port) != Status::Ok) {
        std::vector<base::Sentence> lines{msg::PortOpenFailed};
        if (base::Sentence problem = reader.lastProblem(); !problem.empty()) lines.push_back(std::move(problem));
        return {lines};
    }
    RekeyState state;
    RekeyContext ctx{reader, cardSystem, *journal, request.parameters, state};
    const RekeyResult result = RekeyTick(ctx);
    reader.rf_unlink_com();
    switch (result.kind) {
    case RekeyResult::Kind::NoCard: return {{result.message.empty() ? base::Sentence(msg::CheckCardNoCard) : result.message}};
    case RekeyResult::Kind::Invalid: return {{result.message.empty() ? base::Sentence(msg::CheckCardKeyRefused) : result.message}};
    default: return {{result.message}};
    }
}

}  // namespace numora::issuing
