# libFuzzer target for the aria2 bencode reader and torrent check, run for a bounded time from
# its committed corpus (new inputs go to a scratch folder).
find_program(TESSARY_FUZZ_CXX NAMES clang++ clang++-14)
if(NOT TESSARY_FUZZ_CXX)
  return()
endif()

set(_a2_dir ${CMAKE_CURRENT_LIST_DIR})
set(_a2_sources ${CMAKE_SOURCE_DIR}/src/features/aria2/bencode.cpp
                ${CMAKE_SOURCE_DIR}/src/features/aria2/torrent_bytes.cpp)
set(_a2_bin ${CMAKE_BINARY_DIR}/tests/fuzz/bencode_fuzzer)
add_custom_command(
  OUTPUT ${_a2_bin}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/fuzz
  COMMAND ${TESSARY_FUZZ_CXX} -std=c++20 -O1 -g -fno-omit-frame-pointer
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
          -I${CMAKE_SOURCE_DIR}/src ${_a2_sources} ${_a2_dir}/bencode_fuzzer.cpp -o ${_a2_bin}
  DEPENDS ${_a2_sources} ${CMAKE_SOURCE_DIR}/src/features/aria2/bencode.hpp
          ${CMAKE_SOURCE_DIR}/src/features/aria2/torrent.hpp ${_a2_dir}/bencode_fuzzer.cpp
  COMMENT "Building fuzz target bencode_fuzzer with ${TESSARY_FUZZ_CXX}"
  VERBATIM)
add_custom_target(bencode_fuzzer ALL DEPENDS ${_a2_bin})

if(NOT DEFINED TESSARY_FUZZ_TIME)
  set(TESSARY_FUZZ_TIME 20)
endif()
set(_a2_work ${CMAKE_BINARY_DIR}/tests/fuzz/bencode_corpus)
add_test(NAME fuzz.bencode
  COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$2\" -max_total_time=$3 -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \"$1\" \"$4\""
          sh ${_a2_work} ${_a2_bin} ${TESSARY_FUZZ_TIME} ${_a2_dir}/corpus)
set_tests_properties(fuzz.bencode PROPERTIES LABELS fuzz TIMEOUT 300)
