# CTest: the built command carries "corvendale-auth <version>" as text that strings(1) shows.
# -DFILE=<the command> -DEXPECTED=<the text>
file(STRINGS "${FILE}" found REGEX "^corvendale-auth [0-9]")
if(NOT found STREQUAL EXPECTED)
  message(FATAL_ERROR "${FILE} carries \"${found}\", not \"${EXPECTED}\"")
endif()
