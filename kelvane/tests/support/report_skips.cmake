# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST, written by
# kelvane/tests/CMakeLists.txt): prints the line each skipped test left in DIR,
# "    Skipped Suite.Test: reason", in the order of the tests' names, as one
# message. Prints nothing when no test skipped, and never fails: a missing
# reason must not turn a passing run into a failed one.
file(GLOB reasons LIST_DIRECTORIES false "${DIR}/*")
if(NOT reasons)
    return()
endif()
list(SORT reasons)
list(LENGTH reasons count)
set(text "The ${count} skipped test(s) gave these reasons:\n")
foreach(reason IN LISTS reasons)
    file(READ "${reason}" line)
    string(APPEND text "${line}")
endforeach()
string(REGEX REPLACE "\n$" "" text "${text}")
message("${text}")
