#pragma once
// CSV as RFC 4180 writes it: a field that holds a comma, a double quote, CR or LF is put in
// double quotes and its double quotes are doubled; every record ends with CRLF. Everything
// else is written byte for byte.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace numora::app {

std::string CsvField(std::string_view field);
void WriteCsvRecord(std::ostream& out, const std::vector<std::string>& fields);

}  // namespace numora::app
