# The repository's commit-msg hook refuses long subjects and commits without a body.
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  add_test(NAME commit_msg_hook COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_commit_msg.py ${CMAKE_SOURCE_DIR})
endif()
