# The cases of LayerNamespaces.cmake on a small tree made in WORK: what it must find, and the
# forms it must let pass (namespaces inside a folder's own, anonymous ones, aliases, another
# library's forward declarations, and namespace words in comments and literals).
# Run with cmake -DWORK=<empty folder> -DCHECK=<LayerNamespaces.cmake> -P this file.
file(REMOVE_RECURSE "${WORK}")
set(layers "good=numora::good|good/lower=numora::good::lower|bad=numora::bad")

file(WRITE "${WORK}/src/good/README.md" "# good\n")
file(WRITE "${WORK}/src/good/Good.h" [=[
#pragma once
namespace SQLite {
class Database;
}
namespace fs = std::filesystem;
// namespace numora::bad {
/* namespace numora::bad { */
inline const char* kSql = R"sql(
  CREATE FUNCTION f() AS $$ namespace numora::bad { } $$;
)sql";
inline const char* kText = "namespace numora::bad { }";
namespace numora::good {
inline const char kBrace = '}';
inline const char* kQuoted = "\"}";
namespace detail {
struct Holder {
    int namespace_x;
};
}  // namespace detail
namespace {
}  // namespace
}  // namespace numora::good
namespace numora::good::msg {
namespace key = numora::good::detail;
}
]=])
file(WRITE "${WORK}/src/good/lower/README.md" "# lower\n")
file(WRITE "${WORK}/src/good/lower/Lower.cpp" [=[
namespace {
void helper() {}
}  // namespace
namespace numora::good::lower {
void f() { if (true) { helper(); } }
}  // namespace numora::good::lower
]=])

file(WRITE "${WORK}/src/bad/Bad.cpp" [=[
namespace numora::good {
void f() {}
}  // namespace numora::good
namespace numora::bad {
}
namespace numora {
namespace other {
}
}
namespace numora::bad {
namespace SQLite {
class Database;
}
}
]=])
file(WRITE "${WORK}/src/stray/Stray.h" "namespace numora::stray {}\n")
set(badFaults
  "bad/Bad.cpp: namespace numora::good (bad/ is numora::bad)"
  "bad/Bad.cpp: namespace numora (bad/ is numora::bad)"
  "bad/Bad.cpp: namespace numora::other (bad/ is numora::bad)"
  "bad/: holds sources but no README.md"
  "stray/Stray.h: in no folder of NAMESPACES"
  "stray/: holds sources but no README.md")

# The tree as a whole: exactly the faults of bad/ and stray/.
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src "-DNAMESPACES=${layers}" -DFOREIGN=SQLite -P ${CHECK}
                RESULT_VARIABLE rc ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with faults:\n${output}")
endif()
string(REGEX MATCHALL "\n    [^\n]+" lines "${output}")
list(TRANSFORM lines STRIP)
list(SORT lines)
list(SORT badFaults)
if(NOT lines STREQUAL badFaults)
  string(REPLACE ";" "\n  " lines "${lines}")
  string(REPLACE ";" "\n  " badFaults "${badFaults}")
  message(FATAL_ERROR "the check found\n  ${lines}\nand should have found\n  ${badFaults}\n(its output:\n${output})")
endif()

# Without them, nothing.
file(REMOVE_RECURSE "${WORK}/src/bad" "${WORK}/src/stray")
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src "-DNAMESPACES=${layers}" -DFOREIGN=SQLite -P ${CHECK}
                RESULT_VARIABLE rc ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the check refused a tree without faults:\n${output}")
endif()
