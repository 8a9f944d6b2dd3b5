#include "issuing/NumberSource.h"

#include "issuing/Messages.h"

namespace numora::issuing {

NumberAnswer LocalNumberSource::Obtain(const std::string& serial, const CardNumber& station) {
    NumberAnswer answer;
    try {
        if (const auto holder = journal_.HolderOf(station.text(), serial)) {
            // The counter was moved back by hand, or the settings file was replaced: the number
            // is on another card already.
            answer.kind = NumberAnswer::Kind::Stop;
            answer.message = {msg::NumberHeld, {text::Verbatim(station.text()), text::Verbatim(holder->serial),
                                                text::Verbatim(holder->at.substr(0, 10))}};
            return answer;
        }
    } catch (const JournalError& e) {
        answer.kind = NumberAnswer::Kind::Stop;
        answer.message = msg::JournalWriteFailed;
        answer.detail = {e.sentence()};
        return answer;
    }
    answer.kind = NumberAnswer::Kind::InHand;
    answer.number = station;
    return answer;
}

}  // namespace numora::issuing
