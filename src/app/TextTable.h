#pragma once
// Plain-text tables in aligned columns for a terminal. Cells are UTF-8; a column is as wide as
// its widest cell on screen (a Chinese character takes two columns). Control characters would
// break the lines of a table and can drive a terminal, so they are shown as escapes (\n, \t,
// \x1b); every other byte is printed as it is.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace numora::app {

// The text with its control characters (C0, DEL, C1) written as escapes.
std::string Printable(std::string_view utf8);
// Columns the text takes on a terminal; a byte that is not UTF-8 counts as one.
std::size_t DisplayWidth(std::string_view utf8);

class TextTable {
public:
    explicit TextTable(std::vector<std::string> headers);
    void AddRow(const std::vector<std::string>& cells);
    // Rows after the header, each line preceded by `indent`; no blanks at the end of a line.
    void Print(std::ostream& out, std::string_view indent = {}) const;

private:
    std::vector<std::vector<std::string>> rows_;  // the header first
};

}  // namespace numora::app
