#pragma once
// A roster file (Roster.h) as an office keeps it: CSV in UTF-8 (with or without a byte-order
// mark) when its bytes are valid UTF-8, otherwise GB18030, as a spreadsheet saves it on a Chinese
// Windows; a header row; the columns found by their names in it. Fields may be quoted ("a, b",
// "say ""hi"""), quoted fields may hold line ends; lines end in CR LF or LF; blank lines are
// left out. Every line keeps the number of the file's line it starts on (the header is line 1).

#include <string>
#include <string_view>
#include <vector>

#include "journal/Roster.h"

namespace numora::journal {

// Which header names the roster's fields are read from. An empty name: the first header that is
// one of the field's usual names (RosterColumnNames).
struct RosterColumns {
    std::string id, name, department, number;
};

// The usual header names of each field (ASCII compared without regard to case): id: id,
// holder id, holder_id, employee id, 工号, 人员编号, 编号, 学号; name: name, 姓名, 名字;
// department: department, dept, 部门; number: number, card number, card_number, 卡号.
const std::vector<std::string_view>& RosterColumnNames(std::string_view field);

// `--map id=工号,name=姓名,department=部门,number=卡号`: the fields given, the others empty.
// Throws std::invalid_argument (its what() the part that is not a field=name pair) for a bad map.
RosterColumns ParseRosterMap(std::string_view map);

struct RosterFile {
    std::vector<RosterLine> lines;
    // Lines that cannot be read (MissingColumn): a header without the id or the name column is
    // line 1's, and then no line is read.
    std::vector<RosterLineProblem> problems;
};

// The file's bytes read as a roster file. Ids, names, departments and numbers lose the blanks
// around them.
RosterFile ParseRosterCsv(std::string_view bytes, const RosterColumns& columns = {});

}  // namespace numora::journal
