#pragma once
// What the operator reads when a shared journal server fails: one sentence per kind of failure
// (Messages.h), chosen by the failure's fault and cause. The server's own sentence (sentence())
// goes to the info box, never into the message line.

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/Journal.h"

namespace numora::issuing {

// `number` and `length`: the station's number and length that name the range; `prefix`: the
// range's prefix (the number without its digit part).
base::Sentence ServerProblemText(const journal::JournalError& e, std::string_view number, std::int64_t length,
                                 std::string_view prefix);

}  // namespace numora::issuing
