# The C and C++ sources follow .clang-format and the front end prettier (when clang-format and
# git are at hand).
find_program(CLANG_FORMAT clang-format)
find_program(GIT_EXECUTABLE git)
if(CLANG_FORMAT AND GIT_EXECUTABLE AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  add_test(NAME format COMMAND ${CMAKE_SOURCE_DIR}/scripts/format.sh --check)
endif()
