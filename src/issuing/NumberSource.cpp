#include "issuing/NumberSource.h"

#include "issuing/Messages.h"
#include "journal/Roster.h"

namespace numora::issuing {

NumberAnswer LocalNumberSource::Obtain(const std::string& serial, const cards::CardNumber& counter,
                                       const HolderWish& wish) {
    NumberAnswer answer;
    cards::CardNumber station = counter;
    try {
        if (wish.wanted()) {
            journal::Roster* roster = journal_.roster();
            if (roster == nullptr) {
                answer.kind = NumberAnswer::Kind::Stop;
                answer.message = msg::NoRoster;
                return answer;
            }
            std::optional<journal::Holder> holder;
            if (wish.next) {
                holder = roster->NextWithoutCard(wish.skipped);
                if (!holder) {
                    answer.kind = NumberAnswer::Kind::Stop;
                    answer.message = msg::RosterDone;
                    return answer;
                }
            } else {
                std::optional<journal::HolderCard> chosen = roster->ById(wish.holderId);
                if (!chosen) {
                    answer.message = {msg::HolderUnknown, {base::Verbatim(wish.holderId)}};
                    return answer;
                }
                if (chosen->card && !wish.replacing) {
                    // One card per holder: a second one is a replacement (the office's).
                    answer.message = {msg::HolderHasCard, {base::Verbatim(chosen->holder.id),
                                                           base::Verbatim(chosen->holder.name),
                                                           base::Verbatim(chosen->card->number)}};
                    return answer;
                }
                holder = std::move(chosen->holder);
            }
            answer.holderId = holder->id;
            answer.holderName = holder->name;
            // A replacement's new card gets the counter's next: the holder's own number is on the old card.
            if (!holder->number.empty() && !wish.replacing) {
                station = counter.withText(holder->number);
                answer.holdersOwnNumber = true;
            }
        }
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
