#include "issuing/NumberSource.h"

#include "issuing/Messages.h"

namespace numora::issuing {

NumberAnswer LocalNumberSource::Obtain(const std::string& serial, const cards::CardNumber& station) {
    NumberAnswer answer;
    try {
        if (const auto holder = journal_.HolderOf(station.text(), serial)) {
            // The counter was moved back by hand, or the settings file was replaced: the number
            // is on another card already.
            answer.kind = NumberAnswer::Kind::Stop;
            answer.message = {msg::NumberHeld, {base::Verbatim(station.text()), base::Verbatim(holder->serial),
                                                base::Verbatim(holder->at.substr(0, 10))}};
            return answer;
        }
    } catch (const journal::JournalError& e) {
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
