#include "issuing/Journal.h"

#include <array>
#include <utility>

namespace numora::issuing {
namespace {

constexpr std::array<std::pair<Outcome, std::string_view>, 7> kOutcomeTexts = {{
    {Outcome::Reserved, "reserved"},
    {Outcome::Issued, "issued"},
    {Outcome::Reissued, "re-issued"},
    {Outcome::WriteRefused, "write refused"},
    {Outcome::OutcomeUnknown, "outcome unknown"},
    {Outcome::ForeignCardRefused, "foreign card refused"},
    {Outcome::SetAside, "set aside"},
}};

}  // namespace

std::string_view OutcomeText(Outcome outcome) {
    for (const auto& [o, text] : kOutcomeTexts)
        if (o == outcome) return text;
    return "reserved";
}

std::optional<Outcome> OutcomeFromText(std::string_view text) {
    for (const auto& [o, t] : kOutcomeTexts)
        if (t == text) return o;
    return std::nullopt;
}

bool MayHoldNumber(Outcome outcome) {
    return outcome == Outcome::Issued || outcome == Outcome::Reissued || outcome == Outcome::OutcomeUnknown ||
           outcome == Outcome::SetAside;
}

void SetAsideUnsettled(Journal& journal, std::string_view station, std::string_view note) {
    for (JournalEntry aside : journal.Unsettled(station)) {
        aside.at.clear();
        aside.outcome = Outcome::SetAside;
        aside.note = std::string(note);
        journal.Append(aside);
    }
}

}  // namespace numora::issuing
