# Fuzz targets for the output line decoder and the redaction. They need clang's libFuzzer, so
# they are compiled with clang++ directly (the rest of the build may use another compiler).
# Each one runs as a test for a bounded time, starting from its committed corpus.

include(${CMAKE_CURRENT_LIST_DIR}/commands/tests.cmake)

find_program(TESSARY_FUZZ_CXX NAMES clang++ clang++-14)
if(NOT TESSARY_FUZZ_CXX)
  message(STATUS "clang++ not found: fuzz targets skipped (the seeded random-input unit tests still run)")
  return()
endif()

set(TESSARY_FUZZ_TIME 20 CACHE STRING "Seconds each fuzz target runs under ctest")
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(_fuzz_sources
  ${CMAKE_SOURCE_DIR}/src/base/util/decode.cpp
  ${CMAKE_SOURCE_DIR}/src/base/util/text.cpp
  ${CMAKE_SOURCE_DIR}/src/core/redaction/redaction.cpp
  ${CMAKE_SOURCE_DIR}/src/core/redaction/token_shapes.cpp
  ${CMAKE_SOURCE_DIR}/src/core/net/url.cpp)
set(_fuzz_depends ${_fuzz_sources}
  ${CMAKE_SOURCE_DIR}/src/base/util/decode.hpp
  ${CMAKE_SOURCE_DIR}/src/core/process/output_cutter.hpp
  ${CMAKE_SOURCE_DIR}/src/base/util/gb18030_index.inc
  ${CMAKE_SOURCE_DIR}/src/core/redaction/redaction.hpp
  ${CMAKE_SOURCE_DIR}/src/core/redaction/token_shapes.hpp
  ${CMAKE_SOURCE_DIR}/src/core/net/url.hpp
  ${_fuzz_dir}/fuzz_checks.hpp)

foreach(name decode redaction)
  set(_bin ${CMAKE_BINARY_DIR}/tests/fuzz/${name}_fuzzer)
  add_custom_command(
    OUTPUT ${_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/fuzz
    COMMAND ${TESSARY_FUZZ_CXX} -std=c++20 -O1 -g -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR}/src ${_fuzz_sources} ${_fuzz_dir}/${name}_fuzzer.cpp
            ${ICU_LDFLAGS} -o ${_bin}
    DEPENDS ${_fuzz_depends} ${_fuzz_dir}/${name}_fuzzer.cpp
    COMMENT "Building fuzz target ${name}_fuzzer with ${TESSARY_FUZZ_CXX}"
    VERBATIM)
  add_custom_target(${name}_fuzzer ALL DEPENDS ${_bin})

  # New inputs go to a scratch folder; the committed corpus is only read.
  set(_work ${CMAKE_BINARY_DIR}/tests/fuzz/${name}_corpus)
  add_test(NAME fuzz.${name}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$2\" -max_total_time=$3 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \"$1\" \"$4\""
            sh ${_work} ${_bin} ${TESSARY_FUZZ_TIME} ${_fuzz_dir}/corpus/${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/aria2/tests.cmake)
