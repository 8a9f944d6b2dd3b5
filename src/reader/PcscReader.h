#pragma once
// The reader operations on a PC/SC contactless reader (pcscd + libpcsclite), for MIFARE Classic
// 1K cards, with the storage-card commands of reader/PcscCommands.h (key slot 0, volatile).
//
// Port positions "com1" … "com8" map to PC/SC readers through reader.ini ([pcsc] comN = reader
// name); without an entry, position N is the N-th reader that pcscd lists.
//
// Connection: the context to pcscd is kept while the port is open. rf_card tries to connect to
// the card (one short request to pcscd, answered at once when the reader is empty) and keeps the
// connection while the same card stays; looking for it then costs no command. A removal (reported by pcscd, or a transmission that fails or
// returns fewer than 2 bytes) drops it, and the next rf_card connects to whatever card lies on
// the reader then. A restarted pcscd is reached again with a new context. A card that refused an
// authentication or a write is halted; before its next authentication it is reset and selected
// again (SCardReconnect with SCARD_RESET_CARD), so the operator need not lift it.
//
// Readers differ in how they take keys and authentications and in what their status words say:
// rf_link_com chooses the reader's profile (reader/ReaderProfiles.h) from its name, or takes the
// one reader.ini sets for the port. When the reader refuses the profile's LOAD KEY or
// authentication form as such (a wrong-command status word), the profile's documented alternative
// is tried once and kept until the port closes; nothing else is ever tried, and never a write.
//
// rf_load_key only remembers the key; rf_wr_card loads it into the reader when the reader does
// not hold it already. A read or write in the sector the card is still authenticated to with the
// same key and key type sends only the READ BINARY or UPDATE BINARY. Every status word other than 90 00, every PC/SC error and every short
// response is a failure; after UPDATE BINARY, only a status word the profile names as the card's
// refusal is Failed, any other failure is OutcomeUnknown.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/CardLayout.h"
#include "reader/Reader.h"
#include "reader/ReaderProfiles.h"
#include "reader/ReaderSettings.h"

namespace numora::reader {

class PcscCardWatch;

class PcscReader : public Reader {
public:
    explicit PcscReader(const ReaderSettings& settings);
    ~PcscReader() override;
    PcscReader(const PcscReader&) = delete;
    PcscReader& operator=(const PcscReader&) = delete;

    Status rf_link_com(std::int32_t port) override;
    Status rf_unlink_com() override;
    Status rf_card() override;
    Status rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) override;
    Status rf_load_key(const Key& key) override;
    Status rf_wr_card(KeyType type, BlockAddress block, const Block16& data) override;
    Status rf_rd_card(KeyType type, BlockAddress block, Block16& data) override;
    Status rf_beep(std::int32_t n) override;
    base::Sentence lastProblem() const override { return problem_; }
    base::Sentence portDescription() const override;
    // pcscd wakes the watch (reader/PcscCardWatch.h).
    bool watchForCard(std::function<void()> mayHaveCard) override;
    void stopWatching() override;

    // The profile the open port is spoken to with; the generic one while no port is open.
    const ReaderProfile& profile() const { return *profile_; }

    // Name of the PC/SC reader opened by rf_link_com; empty while no port is open.
    const std::string& readerName() const { return readerName_; }
    // APDUs handed to pcscd since the object was made (diagnostics and measurements).
    std::uint64_t apduCount() const { return apduCount_; }
    // Connections made to a card since the object was made (new cards and reconnections).
    std::uint64_t connectCount() const { return connectCount_; }

private:
    // A transmission's outcome: Ok and the response data (status word removed) for 90 00;
    // Failed for any other status word (given in statusWord); NoCard when the
    // card is gone (PC/SC error or a response shorter than 2 bytes), which drops the connection.
    Status transmit(std::span<const std::uint8_t> apdu, std::vector<std::uint8_t>* data = nullptr,
                          std::uint16_t* statusWord = nullptr);
    // Connects to the card on the reader; sets problem_ when the reader or pcscd is gone.
    Status connectCard();
    void dropCard();
    Status resetCard();
    // The UID of the connected card, read once per connection.
    Status readUid();
    // LOAD KEY of the wanted key for authentications of this type, unless the reader holds it.
    Status loadKey(KeyType type);
    Status authenticate(BlockAddress block, KeyType type);
    // Everything before a READ BINARY or UPDATE BINARY of `block`: the card's UID, a reset after
    // a refusal, the key and the authentication, unless the card still holds that one.
    Status prepareAccess(BlockAddress block, KeyType type);
    bool establish();
    void dropContext();
    void release();

    bool reversedSerial_;
    std::vector<std::string> configuredReaders_;
    std::vector<std::string> configuredProfiles_;

    // PC/SC handles (SCARDCONTEXT and SCARDHANDLE are integers in pcsc-lite).
    std::optional<std::intptr_t> context_;
    std::optional<std::intptr_t> card_;
    std::unique_ptr<PcscCardWatch> watch_;
    unsigned long protocol_ = 0;
    std::string readerName_;

    std::optional<std::vector<std::uint8_t>> uid_;  // of the connected card, once read
    const ReaderProfile* profile_ = &GenericProfile();
    KeyForm keyForm_;                  // the profile's, or its alternative once that was needed
    AuthCommand authCommand_ = AuthCommand::General;
    bool keyAlternativeTried_ = false;  // during this port session
    bool authAlternativeTried_ = false;

    struct LoadedKey {
        KeyForm form;
        std::optional<KeyType> filedAs;  // on readers that file keys by type
        Key key;
        bool operator==(const LoadedKey&) const = default;
    };
    std::optional<Key> wantedKey_;         // the key rf_load_key named last
    std::optional<LoadedKey> readerKey_;   // what the reader holds, when known
    bool cardNeedsReset_ = false;   // the card refused an authentication or a write
    std::optional<CardAuthentication> authenticated_;  // what the connected card still holds
    bool buzzerMissing_ = false;    // the reader rejected the buzzer command once

    base::Sentence problem_;
    std::uint64_t apduCount_ = 0;
    std::uint64_t connectCount_ = 0;
};

}  // namespace numora::reader
