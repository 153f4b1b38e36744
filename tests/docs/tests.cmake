# The pages under docs/: the records page is the one the records' descriptions give, and every
# command the back end registers and every event it emits has its section; a command's section
# says sync or async as it is registered and names the failure keys its body raises.
add_executable(docs_records ${CMAKE_CURRENT_LIST_DIR}/records_doc.cpp)
target_link_libraries(docs_records PRIVATE tessary_lib)
add_test(NAME docs_records_current COMMAND docs_records --check ${CMAKE_SOURCE_DIR}/docs/records.md)
add_test(NAME docs_commands_and_events
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_docs.py ${CMAKE_SOURCE_DIR})
