# Fails when a source file in FOLDER includes a header of a layer above it (ABOVE: the
# folder names under src/, separated by |). Run with cmake -DFOLDER=... -DABOVE=a|b -P this file.
file(GLOB_RECURSE sources "${FOLDER}/*.h" "${FOLDER}/*.cpp")
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${ABOVE})/")
  foreach(line IN LISTS includes)
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes from a layer above ${FOLDER}:${found}")
endif()
