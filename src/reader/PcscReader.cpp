#include "reader/PcscReader.h"

#include <winscard.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "reader/HexText.h"
#include "reader/PcscCardWatch.h"
#include "reader/PcscCommands.h"
#include "reader/PcscReaderList.h"
#include "reader/ReaderMessages.h"

namespace numora::reader {
namespace {

constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
// No other program may talk to the card (or change the reader's key slot) while it is re-keyed.
constexpr DWORD kShareMode = SCARD_SHARE_EXCLUSIVE;

// pcscd itself is gone or restarted: the context is useless and must be established again.
bool serviceGone(LONG rc) {
    return rc == SCARD_E_NO_SERVICE || rc == SCARD_E_SERVICE_STOPPED || rc == SCARD_E_INVALID_HANDLE ||
           rc == SCARD_F_COMM_ERROR;
}

base::Sentence failure(const char* call, LONG rc) {
    char code[64];
    std::snprintf(code, sizeof code, "%s 0x%08lX", call, static_cast<unsigned long>(rc) & 0xFFFFFFFFUL);
    return {msg::ReaderFailure, {base::Verbatim(code)}};
}

// After the first try of a documented alternative that did not succeed: the reader took it (and
// refused for another reason): it stays. The reader did not take it either: the profile's own
// form comes back. The card left before an answer: back to the profile's own, still untried.
template <typename Form>
void settleAlternative(Status status, bool wrongForm, Form& form, const Form& own, bool& tried) {
    if (status == Status::NoCard) {
        form = own;
        tried = false;
    } else if (wrongForm) {
        form = own;
    }
}

// The names one after the other with the list separator between, which is put in the
// operator's language where the sentence is shown (the names stay as they are).
base::Sentence joined(const std::vector<std::string>& names) {
    if (names.empty()) return msg::NoReadersListed;
    static constexpr std::string_view kListed = "%1%2%3";  // the names so far, the separator, the next name
    base::Sentence out = base::Verbatim(names.front());
    for (std::size_t i = 1; i < names.size(); ++i)
        out = base::Sentence(kListed, {out, base::Sentence(msg::ReaderListSeparator), base::Verbatim(names[i])});
    return out;
}

}  // namespace

PcscReader::PcscReader(const ReaderSettings& settings)
    : reversedSerial_(settings.reversedSerial),
      configuredReaders_(settings.pcscReaders.begin(), settings.pcscReaders.end()),
      configuredProfiles_(settings.pcscProfiles.begin(), settings.pcscProfiles.end()) {}

PcscReader::~PcscReader() { release(); }

bool PcscReader::establish() {
    SCARDCONTEXT context = 0;
    const LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rc != SCARD_S_SUCCESS) {
        problem_ = rc == SCARD_E_NO_SERVICE ? base::Sentence(readerName_.empty() ? msg::PcscdNotRunning : msg::PcscdGone)
                                            : failure("SCardEstablishContext", rc);
        return false;
    }
    context_ = static_cast<std::intptr_t>(context);
    return true;
}

void PcscReader::dropContext() {
    if (context_) SCardReleaseContext(static_cast<SCARDCONTEXT>(*context_));
    context_.reset();
}

void PcscReader::release() {
    watch_.reset();
    dropCard();
    dropContext();
    readerName_.clear();
    ClearKeyBytes(wantedKey_);
    ClearKeyBytes(readerKey_);
    buzzerMissing_ = false;
    profile_ = &GenericProfile();
}

base::Sentence PcscReader::portDescription() const {
    if (readerName_.empty()) return {};
    return {msg::ReaderInUse, {base::Verbatim(readerName_), base::Verbatim(profile_->title)}};
}

Status PcscReader::rf_link_com(std::int32_t port) {
    if (!IsPortPosition(port)) return Status::BadArgument;
    release();
    problem_ = {};
    if (!establish()) return Status::Failed;

    LONG rc = SCARD_S_SUCCESS;
    const auto names = pcsc::ListReaders(static_cast<SCARDCONTEXT>(*context_), rc);
    if (rc != SCARD_S_SUCCESS) {
        problem_ = serviceGone(rc) ? base::Sentence(msg::PcscdNotRunning) : failure("SCardListReaders", rc);
        release();
        return Status::Failed;
    }
    const std::string com = std::to_string(port + 1);
    const auto position = static_cast<std::size_t>(port);
    const std::string& wanted = configuredReaders_.at(position);
    readerName_ = pcsc::ReaderAtPosition(position, wanted, names);
    if (readerName_.empty()) {
        problem_ = {msg::NoReaderAtPosition, {base::Verbatim(com), joined(names)}};
        release();
        return Status::Failed;
    }
    if (std::find(names.begin(), names.end(), readerName_) == names.end()) {
        problem_ = {msg::NamedReaderMissing, {base::Verbatim(com), base::Verbatim(wanted)}};
        release();
        return Status::Failed;
    }
    const std::string& profileId = configuredProfiles_.at(position);
    const ReaderProfile* chosen = ChooseProfile(profileId, readerName_);
    if (chosen == nullptr) {
        problem_ = {msg::UnknownReaderProfile,
                    {base::Verbatim(com), base::Verbatim(profileId), base::Verbatim(ProfileIds())}};
        release();
        return Status::Failed;
    }
    profile_ = chosen;
    keyForm_ = profile_->key;
    authCommand_ = profile_->auth;
    keyAlternativeTried_ = false;
    authAlternativeTried_ = false;
    return Status::Ok;
}

Status PcscReader::rf_unlink_com() {
    release();
    return Status::Ok;
}

void PcscReader::dropCard() {
    if (card_) SCardDisconnect(static_cast<SCARDHANDLE>(*card_), SCARD_LEAVE_CARD);
    card_.reset();
    uid_.reset();
    cardNeedsReset_ = false;
    ClearKeyBytes(authenticated_);
}

Status PcscReader::connectCard() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!context_ && !establish()) return Status::NoCard;
        SCARDHANDLE handle = 0;
        DWORD protocol = 0;
        const LONG rc = SCardConnect(static_cast<SCARDCONTEXT>(*context_), readerName_.c_str(), kShareMode,
                                     kProtocols, &handle, &protocol);
        if (rc == SCARD_S_SUCCESS) {
            problem_ = {};
            card_ = static_cast<std::intptr_t>(handle);
            protocol_ = protocol;
            cardNeedsReset_ = false;
            authenticated_.reset();
            // The key is in the reader's memory; after a new connection it is not trusted.
            readerKey_.reset();
            ++connectCount_;
            return Status::Ok;
        }
        if (rc == SCARD_E_UNKNOWN_READER || rc == SCARD_E_NO_READERS_AVAILABLE || rc == SCARD_E_READER_UNAVAILABLE) {
            problem_ = {msg::ReaderGone, {base::Verbatim(readerName_)}};
            return Status::NoCard;
        }
        if (!serviceGone(rc)) {
            // No card, or one that does not answer or that another program holds: the reader
            // itself is there.
            problem_ = {};
            return Status::NoCard;
        }
        // pcscd was restarted (or stopped): a new context reaches a new daemon.
        dropContext();
        problem_ = msg::PcscdGone;
    }
    return Status::NoCard;
}

Status PcscReader::rf_card() {
    if (readerName_.empty()) return Status::PortClosed;
    watch_.reset();  // the watch and this thread must not talk to pcscd at once
    if (card_) {
        char name[MAX_READERNAME] = {};
        DWORD nameLength = sizeof name;
        DWORD state = 0;
        DWORD protocol = 0;
        BYTE atr[MAX_ATR_SIZE] = {};
        DWORD atrLength = sizeof atr;
        const LONG rc = SCardStatus(static_cast<SCARDHANDLE>(*card_), name, &nameLength, &state, &protocol,
                                    atr, &atrLength);
        if (rc == SCARD_S_SUCCESS && (state & SCARD_PRESENT) != 0) return Status::Ok;
        // Removed, replaced, reset by someone else or pcscd gone: start afresh with whatever
        // card lies on the reader now.
        dropCard();
        if (serviceGone(rc)) dropContext();
    }
    // Without a card this one request is the whole cost of a tick: pcscd answers at once that the
    // reader is empty (asking it for the reader's state first costs more: it sends every
    // reader's state).
    return connectCard();
}

bool PcscReader::watchForCard(std::function<void()> mayHaveCard) {
    watch_.reset();
    if (readerName_.empty() || card_ || !problem_.empty()) return false;
    watch_ = std::make_unique<PcscCardWatch>(readerName_, std::move(mayHaveCard));
    if (!watch_->started()) watch_.reset();
    return watch_ != nullptr;
}

void PcscReader::stopWatching() { watch_.reset(); }

Status PcscReader::transmit(std::span<const std::uint8_t> apdu, std::vector<std::uint8_t>* data,
                            std::uint16_t* statusWord) {
    if (!card_) return Status::NoCard;
    std::array<BYTE, 258> response{};
    DWORD responseLength = response.size();
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    ++apduCount_;
    const LONG rc = SCardTransmit(static_cast<SCARDHANDLE>(*card_), pci, apdu.data(),
                                  static_cast<DWORD>(apdu.size()), nullptr, response.data(), &responseLength);
    if (rc != SCARD_S_SUCCESS || responseLength < 2) {
        // The card left (before the command, or in the middle of it: an empty answer), or the
        // connection to pcscd broke.
        dropCard();
        if (serviceGone(rc)) dropContext();
        return Status::NoCard;
    }
    const std::uint8_t sw1 = response[responseLength - 2];
    const std::uint8_t sw2 = response[responseLength - 1];
    if (statusWord != nullptr) *statusWord = static_cast<std::uint16_t>(sw1 << 8 | sw2);
    if (!pcsc::Succeeded(sw1, sw2)) return Status::Failed;
    if (data != nullptr) data->assign(response.begin(), response.begin() + (responseLength - 2));
    return Status::Ok;
}

Status PcscReader::readUid() {
    if (uid_) return Status::Ok;
    std::vector<std::uint8_t> uid;
    if (const auto status = transmit(pcsc::GetUid(), &uid); status != Status::Ok) return status;
    if (uid.empty()) return Status::Failed;
    uid_ = std::move(uid);
    return Status::Ok;
}

Status PcscReader::rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) {
    if (readerName_.empty()) return Status::PortClosed;
    // Read afresh each time: the same connection can stand for another card only after pcscd
    // noticed the change, and the GET DATA of the tick is also what notices it.
    uid_.reset();
    if (const auto status = readUid(); status != Status::Ok) return status;
    if (!IsSerialLength(uid_->size())) return Status::UnsupportedCard;
    PutSerial(serial, SerialText(*uid_, reversedSerial_));
    return Status::Ok;
}

Status PcscReader::rf_load_key(const Key& key) {
    if (readerName_.empty()) return Status::PortClosed;
    wantedKey_ = key;
    return Status::Ok;
}

Status PcscReader::resetCard() {
    DWORD protocol = 0;
    const LONG rc = SCardReconnect(static_cast<SCARDHANDLE>(*card_), kShareMode, kProtocols,
                                   SCARD_RESET_CARD, &protocol);
    if (rc != SCARD_S_SUCCESS) {
        dropCard();
        if (serviceGone(rc)) dropContext();
        return Status::NoCard;
    }
    protocol_ = protocol;
    cardNeedsReset_ = false;
    authenticated_.reset();
    ++connectCount_;
    return Status::Ok;
}

Status PcscReader::prepareAccess(BlockAddress block, KeyType type) {
    if (!card_) return Status::NoCard;
    if (const auto status = readUid(); status != Status::Ok) return status;
    if (!IsSerialLength(uid_->size())) return Status::UnsupportedCard;
    const CardAuthentication wanted{block.sector(), type, *wantedKey_};
    if (authenticated_ == wanted) return Status::Ok;
    authenticated_.reset();
    if (cardNeedsReset_) {
        if (const auto status = resetCard(); status != Status::Ok) return status;
    }
    if (const auto status = loadKey(type); status != Status::Ok) return status;
    if (const auto status = authenticate(block, type); status != Status::Ok) return status;
    authenticated_ = wanted;
    return Status::Ok;
}

Status PcscReader::rf_wr_card(KeyType type, BlockAddress block, const Block16& data) {
    if (!MayBeWritten(block, data)) return Status::BadArgument;
    if (readerName_.empty()) return Status::PortClosed;
    if (!wantedKey_) return Status::BadArgument;
    if (const auto status = prepareAccess(block, type); status != Status::Ok) return status;
    if (writeGateClosed()) return Status::PortClosed;
    std::uint16_t statusWord = 0;
    const auto status = transmit(pcsc::UpdateBinary(block, data), nullptr, &statusWord);
    if (status == Status::Ok) {
        // New keys or access bits: the next access authenticates afresh.
        if (block.isTrailer()) authenticated_.reset();
        return Status::Ok;
    }
    authenticated_.reset();
    if (card_) cardNeedsReset_ = true;  // the card halts after a refused write
    // A broken connection or an empty answer after the command went out leaves open whether the
    // card stored the block; so does a failure word that does not say the card refused.
    if (status == Status::NoCard) return Status::OutcomeUnknown;
    switch (WriteFailure(*profile_, statusWord)) {
    case Failure::OutcomeUnknown: return Status::OutcomeUnknown;
    case Failure::WrongCommand:
    case Failure::Refused: return Status::Failed;
    }
    return Status::OutcomeUnknown;
}

Status PcscReader::rf_rd_card(KeyType type, BlockAddress block, Block16& data) {
    if (readerName_.empty()) return Status::PortClosed;
    if (!wantedKey_) return Status::BadArgument;
    if (const auto status = prepareAccess(block, type); status != Status::Ok) return status;
    std::vector<std::uint8_t> answer;
    const auto status = transmit(pcsc::ReadBinary(block), &answer);
    if (status == Status::Ok && answer.size() == data.size()) {
        std::copy(answer.begin(), answer.end(), data.begin());
        return Status::Ok;
    }
    authenticated_.reset();
    if (status == Status::NoCard) return Status::NoCard;
    if (card_) cardNeedsReset_ = true;  // the card halts after a refused read
    return Status::Failed;
}

Status PcscReader::loadKey(KeyType type) {
    for (bool alternativeNow = false;;) {
        const LoadedKey wanted{keyForm_, keyForm_.p2IsKeyType ? std::optional(type) : std::nullopt, *wantedKey_};
        if (readerKey_ == wanted) return Status::Ok;
        readerKey_.reset();
        std::uint16_t statusWord = 0;
        auto command = pcsc::LoadKey(keyForm_, type, *wantedKey_);
        const auto status = transmit(command, nullptr, &statusWord);
        ClearKeyBytes(command.data(), command.size());
        if (status == Status::Ok) {
            readerKey_ = wanted;
            return Status::Ok;
        }
        // LOAD KEY never reaches the card: a form the reader does not take may be replaced by the
        // documented alternative, once per port session.
        const bool wrongForm = status == Status::Failed && KeyCommandFailure(*profile_, statusWord) == Failure::WrongCommand;
        if (alternativeNow) {
            settleAlternative(status, wrongForm, keyForm_, profile_->key, keyAlternativeTried_);
            return status;
        }
        if (!wrongForm || keyAlternativeTried_ || !profile_->keyAlternative) return status;
        keyAlternativeTried_ = true;
        keyForm_ = *profile_->keyAlternative;
        alternativeNow = true;
    }
}

Status PcscReader::authenticate(BlockAddress block, KeyType type) {
    for (bool alternativeNow = false;;) {
        std::uint16_t statusWord = 0;
        auto status = transmit(pcsc::Authenticate(authCommand_, block, type, keyForm_), nullptr, &statusWord);
        if (status == Status::Ok) return Status::Ok;
        // Whatever the reader made of it, the card is woken again before the next authentication.
        if (card_) cardNeedsReset_ = true;
        const bool wrongForm = status == Status::Failed && KeyCommandFailure(*profile_, statusWord) == Failure::WrongCommand;
        if (alternativeNow) {
            settleAlternative(status, wrongForm, authCommand_, profile_->auth, authAlternativeTried_);
            return status;
        }
        if (!wrongForm || authAlternativeTried_ || !profile_->authAlternative) return status;
        authAlternativeTried_ = true;
        authCommand_ = *profile_->authAlternative;
        alternativeNow = true;
        if (const auto reset = resetCard(); reset != Status::Ok) {
            settleAlternative(reset, false, authCommand_, profile_->auth, authAlternativeTried_);
            return reset;
        }
    }
}

Status PcscReader::rf_beep(std::int32_t n) {
    if (!IsBeepPattern(n)) return Status::BadArgument;
    if (readerName_.empty()) return Status::PortClosed;
    const BuzzerForm& buzzer = profile_->buzzer;
    if (buzzer.kind == BuzzerKind::None || buzzerMissing_) return Status::Failed;
    if (!card_) return Status::NoCard;
    if (buzzer.kind == BuzzerKind::Escape) {
        const auto& command = n == 1 ? buzzer.issued : buzzer.failed;
        std::array<BYTE, 64> answer{};
        DWORD answerLength = 0;
        const LONG rc = SCardControl(static_cast<SCARDHANDLE>(*card_), buzzer.controlCode, command.data(),
                                     static_cast<DWORD>(command.size()), answer.data(), answer.size(), &answerLength);
        if (rc == SCARD_S_SUCCESS) return Status::Ok;
        // Escape commands are off in the driver (or the reader has none): stay silent from now on.
        buzzerMissing_ = true;
        return Status::Failed;
    }
    std::uint16_t statusWord = 0;
    const auto status = transmit(pcsc::Buzzer(n == 1 ? pcsc::Beep::Issued : pcsc::Beep::Failed), nullptr, &statusWord);
    if (status == Status::Ok || (status == Status::Failed && pcsc::BuzzerSucceeded(statusWord >> 8))) return Status::Ok;
    if (status == Status::Failed) buzzerMissing_ = true;
    return status;
}

}  // namespace numora::reader
