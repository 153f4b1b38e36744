# The include check refuses includes that run up the floors or up the folders inside core.
add_test(NAME floors_check_refuses_includes_up
         COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_floors.cmake
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/floors_check -P ${CMAKE_CURRENT_LIST_DIR}/check_floors_test.cmake)
