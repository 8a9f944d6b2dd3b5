#include "reader/PcscReaderCheck.h"

#include <winscard.h>

#include <algorithm>
#include <array>

#include "base/Hex.h"
#include "reader/PcscCommands.h"
#include "reader/PcscReaderList.h"
#include "reader/ReaderMessages.h"

namespace numora::reader {
namespace {

base::Sentence pcscError(LONG rc) { return base::Verbatim(pcsc_stringify_error(rc)); }

CheckedCard readCard(SCARDCONTEXT context, const std::string& reader) {
    CheckedCard card;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    const LONG rc = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                 &handle, &protocol);
    if (rc != SCARD_S_SUCCESS) {
        card.problem = rc == SCARD_E_SHARING_VIOLATION ? base::Sentence(msg::CheckCardInUse) : pcscError(rc);
        return card;
    }
    std::array<BYTE, MAX_ATR_SIZE> atr{};
    DWORD atrLength = atr.size();
    DWORD state = 0;
    DWORD nameLength = 0;
    if (SCardStatus(handle, nullptr, &nameLength, &state, &protocol, atr.data(), &atrLength) == SCARD_S_SUCCESS) {
        card.atr = base::HexText(std::span<const std::uint8_t>(atr.data(), atrLength));
        if (const auto storage = pcsc::StorageCardOf(std::span<const std::uint8_t>(atr.data(), atrLength))) {
            card.cardType = storage->name;
            card.issuable = storage->cardName == pcsc::kMifareClassic1K;
        }
    }
    const auto command = pcsc::GetUid();
    std::array<BYTE, 258> answer{};
    DWORD answerLength = answer.size();
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    const LONG sent = SCardTransmit(handle, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                    answer.data(), &answerLength);
    if (sent == SCARD_S_SUCCESS && answerLength >= 2 && pcsc::Succeeded(answer[answerLength - 2], answer[answerLength - 1])) {
        card.uid = base::HexText(std::span<const std::uint8_t>(answer.data(), answerLength - 2));
        card.issuable = card.issuable && answerLength - 2 == 4;
    } else {
        card.issuable = false;
        card.problem = sent == SCARD_S_SUCCESS ? base::Sentence(msg::CheckNoUid) : pcscError(sent);
    }
    SCardDisconnect(handle, SCARD_LEAVE_CARD);
    return card;
}

bool cardPresent(SCARDCONTEXT context, const std::string& reader) {
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    if (SCardGetStatusChange(context, 0, &state, 1) != SCARD_S_SUCCESS) return false;
    return (state.dwEventState & SCARD_STATE_PRESENT) != 0;
}

}  // namespace

ReaderCheckReport CheckPcscReaders(const ReaderSettings& settings) {
    ReaderCheckReport report;
    SCARDCONTEXT context = 0;
    LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rc != SCARD_S_SUCCESS) {
        report.problem = rc == SCARD_E_NO_SERVICE ? base::Sentence(msg::CheckPcscdNotRunning) : pcscError(rc);
        return report;
    }
    const auto names = pcsc::ListReaders(context, rc);
    if (rc != SCARD_S_SUCCESS) {
        report.problem = pcscError(rc);
        SCardReleaseContext(context);
        return report;
    }
    for (const auto& name : names) report.readers.push_back({name, true, {}, &ProfileForReaderName(name), {}});
    for (std::size_t port = 0; port < settings.pcscReaders.size(); ++port) {
        const std::string name = pcsc::ReaderAtPosition(port, settings.pcscReaders[port], names);
        if (name.empty()) continue;
        auto reader = std::find_if(report.readers.begin(), report.readers.end(),
                                   [&](const CheckedReader& r) { return r.name == name; });
        if (reader == report.readers.end()) {
            report.readers.push_back({name, false, {}, &ProfileForReaderName(name), {}});
            reader = report.readers.end() - 1;
        }
        const std::string& id = settings.pcscProfiles[port];
        reader->ports.push_back({static_cast<int>(port), ChooseProfile(id, name), id});
    }
    for (auto& reader : report.readers) {
        if (reader.listed && cardPresent(context, reader.name)) reader.card = readCard(context, reader.name);
    }
    SCardReleaseContext(context);
    return report;
}

}  // namespace numora::reader
