#include "issuing/ServerProblem.h"

#include "issuing/Messages.h"

namespace numora::issuing {

using journal::JournalCause;
using journal::JournalError;
using journal::JournalFault;

base::Sentence ServerProblemText(const JournalError& e, std::string_view number, std::int64_t length,
                                 std::string_view prefix) {
    if (e.fault() == JournalFault::Unreachable) return msg::SharedServerWaiting;
    switch (e.cause()) {
    case JournalCause::NoSuchRange:
        return {msg::RangeMissing, {base::Verbatim(number), base::Verbatim(std::to_string(length))}};
    case JournalCause::Skip4Differs: return {msg::RangeSkip4Differs, {base::Verbatim(prefix)}};
    case JournalCause::RangeExhausted: return {msg::RangeExhaustedText, {base::Verbatim(prefix)}};
    case JournalCause::Permission: return msg::SharedServerNoPermission;
    case JournalCause::StationOfAnotherLogin: return msg::SharedServerStationOfAnotherLogin;
    case JournalCause::Schema: return msg::SharedServerSchema;
    case JournalCause::Login: return msg::SharedServerLoginRefused;
    case JournalCause::PasswordMissing: return msg::SharedServerPasswordMissing;
    case JournalCause::PasswordRefused: return msg::SharedServerPasswordRefused;
    case JournalCause::NoSuchLogin: return msg::SharedServerNoSuchLogin;
    case JournalCause::NoSuchDatabase: return msg::SharedServerNoSuchDatabase;
    case JournalCause::HostRefused: return msg::SharedServerHostRefused;
    case JournalCause::TlsRefused: return msg::SharedServerTlsRefused;
    case JournalCause::Replication: return msg::ReplicationNotSynchronous;
    case JournalCause::HolderHasCard: return e.sentence();  // names the holder
    case JournalCause::CaseTwin: return e.sentence();  // the prefix and the number it resembles
    case JournalCause::None:
    case JournalCause::Constraint:
    case JournalCause::Other: break;
    }
    return msg::SharedServerRefused;
}

}  // namespace numora::issuing
