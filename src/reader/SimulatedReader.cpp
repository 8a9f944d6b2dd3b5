#include "reader/SimulatedReader.h"

#include "base/Hex.h"
#include "reader/ReaderMessages.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace numora::reader {
bool SimulatedReader::selectedInField() const { return card_ != nullptr && card_ == selected_; }

SimulatedReader::Guard::Guard(const SimulatedReader& reader) : reader_(reader) {
    reader_.mutex_.lock();
    ++reader_.depth_;
}

SimulatedReader::Guard::~Guard() {
    std::optional<std::chrono::milliseconds> hold;
    if (--reader_.depth_ == 0) hold = std::exchange(reader_.heldAnswer_, std::nullopt);
    reader_.mutex_.unlock();
    if (hold) reader_.holdAnswer(*hold);
}

Status SimulatedReader::record(Call call) {
    const Status result = call.result;
    {
        std::lock_guard lock(holdMutex_);
        if (armedHold_ && (armedHold_->op.empty() || armedHold_->op == call.op)) {
            heldAnswer_ = armedHold_->hold;
            armedHold_.reset();
        }
    }
    calls_.push_back(std::move(call));
    return result;
}

void SimulatedReader::holdAnswer(std::chrono::milliseconds hold) const {
    std::unique_lock lock(holdMutex_);
    const auto until = std::chrono::steady_clock::now() + hold;
    holding_ = true;
    released_ = false;
    holdChanged_.notify_all();
    holdChanged_.wait_until(lock, until, [this] { return released_; });
    holding_ = false;
    holdChanged_.notify_all();
}

void SimulatedReader::holdNextAnswer(std::chrono::milliseconds hold, std::string op) {
    std::lock_guard lock(holdMutex_);
    armedHold_ = ArmedHold{hold, std::move(op)};
}

bool SimulatedReader::holding() const {
    std::lock_guard lock(holdMutex_);
    return holding_;
}

bool SimulatedReader::waitUntilHolding(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(holdMutex_);
    return holdChanged_.wait_for(lock, timeout, [this] { return holding_; });
}

void SimulatedReader::releaseHold() {
    std::lock_guard lock(holdMutex_);
    armedHold_.reset();
    released_ = true;
    holdChanged_.notify_all();
}

void SimulatedReader::placeCard(std::shared_ptr<MifareClassic1K> card) {
    const Guard guard(*this);
    card_ = std::move(card);
}

std::shared_ptr<MifareClassic1K> SimulatedReader::takeCard() {
    const Guard guard(*this);
    auto card = std::move(card_);
    card_.reset();
    authenticated_.reset();
    // A card leaving the field loses power: it comes back unselected.
    if (card) card->halt();
    return card;
}

Status SimulatedReader::rf_link_com(std::int32_t port) {
    const Guard guard(*this);
    if (beforeCall_) beforeCall_("rf_link_com");
    Call call{"rf_link_com", {port}, {}, {}, Status::Ok};
    if (!IsPortPosition(port)) {
        call.result = Status::BadArgument;
        return record(std::move(call));
    }
    openPort_.reset();
    loadedKey_.reset();
    selected_.reset();
    authenticated_.reset();
    problem_ = {};
    if (portFails_) {
        call.result = Status::Failed;
        problem_ = msg::SimulatedPortFails;
    } else {
        openPort_ = port;
    }
    return record(std::move(call));
}

Status SimulatedReader::rf_unlink_com() {
    const Guard guard(*this);
    if (beforeCall_) beforeCall_("rf_unlink_com");
    openPort_.reset();
    loadedKey_.reset();
    selected_.reset();
    authenticated_.reset();
    return record({"rf_unlink_com", {}, {}, {}, Status::Ok});
}

Status SimulatedReader::rf_card() {
    const Guard guard(*this);
    if (beforeCall_) beforeCall_("rf_card");
    Call call{"rf_card", {}, {}, {}, Status::Ok};
    authenticated_.reset();  // selecting ends any authentication
    problem_ = readerGone_ ? base::Sentence(msg::ReaderGone, {msg::SimulatedReaderName}) : base::Sentence();
    if (!openPort_) {
        call.result = Status::PortClosed;
    } else if (!card_ || readerGone_) {
        selected_.reset();
        call.result = Status::NoCard;
    } else {
        ++cardCommands_;
        card_->select();
        selected_ = card_;
    }
    return record(std::move(call));
}

Status SimulatedReader::rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) {
    const Guard guard(*this);
    if (beforeCall_) beforeCall_("rf_rd_cardnum");
    Call call{"rf_rd_cardnum", {}, {}, {}, Status::Ok};
    if (!openPort_) {
        call.result = Status::PortClosed;
        return record(std::move(call));
    }
    if (!selectedInField()) {
        call.result = Status::NoCard;
        return record(std::move(call));
    }
    ++cardCommands_;
    std::string text;
    if (serialOverride_) {
        text = serialOverride_->substr(0, kSerialBufferSize - 1);
    } else if (IsSerialLength(card_->uid().size())) {
        text = card_->uidHex();
    } else {
        call.result = Status::UnsupportedCard;
        return record(std::move(call));
    }
    PutSerial(serial, text);
    call.text = text;
    return record(std::move(call));
}

Status SimulatedReader::rf_load_key(const Key& key) {
    const Guard guard(*this);
    if (beforeCall_) beforeCall_("rf_load_key");
    Call call{"rf_load_key", {}, {}, base::HexText(key), Status::Ok};
    if (!openPort_) {
        call.result = Status::PortClosed;
    } else {
        loadedKey_ = key;
    }
    return record(std::move(call));
}

SimulatedReader::WriteFault SimulatedReader::takeWriteFault(std::int32_t block) {
    const auto it = std::find_if(writeFaults_.begin(), writeFaults_.end(),
                                 [block](const QueuedFault& f) { return !f.block || *f.block == block; });
    if (it == writeFaults_.end()) return WriteFault::None;
    const WriteFault fault = it->fault;
    writeFaults_.erase(it);
    return fault;
}

Status SimulatedReader::blockAccessRefusal(bool argumentsGood) const {
    if (!argumentsGood) return Status::BadArgument;
    if (!openPort_) return Status::PortClosed;
    if (!loadedKey_) return Status::BadArgument;
    if (!selectedInField()) return Status::NoCard;
    if (!IsSerialLength(card_->uid().size())) return Status::UnsupportedCard;
    return Status::Ok;
}

Status SimulatedReader::rf_wr_card(KeyType type, BlockAddress block, const Block16& data) {
    const Guard guard(*this);
    if (beforeCall_) beforeCall_("rf_wr_card");
    Call call{"rf_wr_card", {block.value()}, type, base::HexText(data), Status::Ok};
    call.result = blockAccessRefusal(MayBeWritten(block, data));
    if (call.result == Status::Ok && writeGateClosed()) call.result = Status::PortClosed;
    if (call.result == Status::Ok) call.result = writeToCard(type, block, data, takeWriteFault(block.value()));
    return record(std::move(call));
}

bool SimulatedReader::authenticate(BlockAddress block, KeyType type) {
    const CardAuthentication wanted{block.sector(), type, *loadedKey_};
    if (authenticated_ == wanted && card_->authenticatedSector() == wanted.sector) return true;
    authenticated_.reset();
    // Like a reader library, wake the card again when an earlier failure halted it.
    if (!card_->isSelected()) card_->select();
    ++cardCommands_;
    if (!card_->authenticate(block.value(), type, *loadedKey_)) return false;
    authenticated_ = wanted;
    return true;
}

Status SimulatedReader::writeToCard(KeyType type, BlockAddress block, const Block16& data, WriteFault fault) {
    switch (fault) {
    case WriteFault::LostBeforeCard: ++cardCommands_; authenticated_.reset(); return Status::OutcomeUnknown;
    case WriteFault::PulledBeforeCard: ++cardCommands_; takeCard(); return Status::OutcomeUnknown;
    case WriteFault::Refused: ++cardCommands_; authenticated_.reset(); return Status::Failed;
    case WriteFault::None:
    case WriteFault::LostAfterCard:
    case WriteFault::PulledAfterCard: break;
    }
    if (!authenticate(block, type)) return Status::Failed;
    ++cardCommands_;
    if (!card_->write(block.value(), data)) {
        authenticated_.reset();
        return Status::Failed;
    }
    // New keys or access bits: the next access authenticates afresh.
    if (block.isTrailer()) authenticated_.reset();
    if (fault == WriteFault::PulledAfterCard) takeCard();
    if (fault == WriteFault::None) return Status::Ok;
    authenticated_.reset();
    return Status::OutcomeUnknown;
}

Status SimulatedReader::rf_rd_card(KeyType type, BlockAddress block, Block16& data) {
    const Guard guard(*this);
    if (beforeCall_) beforeCall_("rf_rd_card");
    Call call{"rf_rd_card", {block.value()}, type, {}, Status::Ok};
    call.result = blockAccessRefusal(true);
    if (call.result == Status::Ok && !authenticate(block, type)) call.result = Status::Failed;
    if (call.result == Status::Ok) {
        ++cardCommands_;
        const auto read = card_->read(block.value());
        if (read) {
            data = *read;
            call.text = base::HexText(*read);
        } else {
            authenticated_.reset();
            call.result = Status::Failed;
        }
    }
    return record(std::move(call));
}

Status SimulatedReader::rf_beep(std::int32_t n) {
    const Guard guard(*this);
    if (beforeCall_) beforeCall_("rf_beep");
    Call call{"rf_beep", {n}, {}, {}, Status::Ok};
    if (!IsBeepPattern(n)) call.result = Status::BadArgument;
    else if (!openPort_) call.result = Status::PortClosed;
    return record(std::move(call));
}

std::shared_ptr<MifareClassic1K> MakeBlankCard(std::uint32_t serial) {
    return std::make_shared<MifareClassic1K>(std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(serial >> 24), static_cast<std::uint8_t>(serial >> 16),
        static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial)});
}

}  // namespace numora::reader
