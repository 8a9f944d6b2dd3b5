# The manual: README.md, docs/*.md and the source folders' README.md. Every relative link,
# anchor and picture leads somewhere, every script and program path shown as code exists
# (tests/docs_links.py); the operator's table of messages is the one scripts/message-table.py
# makes from the texts.
find_program(NUMORA_PYTHON3 python3)
if(NOT NUMORA_PYTHON3)
  set(NUMORA_PYTHON3 python3)  # the test then fails saying python3 cannot be run
endif()
add_test(NAME DocsLinks COMMAND ${NUMORA_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/docs_links.py ${PROJECT_SOURCE_DIR})
add_test(NAME OperatorMessageTable COMMAND ${NUMORA_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/message-table.py --check)
