# The task guard executable (a few kilobytes, C library only), embedded into the program, which
# starts it from an in-memory file for every task.
add_executable(tessary-process-guard
  ${CMAKE_SOURCE_DIR}/src/platform/process_guard_main.c
  ${CMAKE_SOURCE_DIR}/src/platform/process_guard.c)
target_include_directories(tessary-process-guard PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(tessary-process-guard PRIVATE -Os)
target_compile_definitions(tessary-process-guard PRIVATE TESSARY_GUARD_EXECUTABLE)
# Linked statically: the warden forks a guard for every task, and a process without shared
# libraries is cheaper to fork, to run (no symbol bound lazily in each new guard) and to end.
target_link_options(tessary-process-guard PRIVATE -s -static)
# The guard stays plain in a sanitizer build: it stands between the program and each tool and is
# started for every task; the sanitizers check the program, not it.
if(TESSARY_SANITIZE)
  target_compile_options(tessary-process-guard PRIVATE -fno-sanitize=all)
  target_link_options(tessary-process-guard PRIVATE -fno-sanitize=all)
endif()

set(TESSARY_GUARD_IMAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/process_guard_image.cpp)
add_custom_command(
  OUTPUT ${TESSARY_GUARD_IMAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:tessary-process-guard> -DOUTPUT=${TESSARY_GUARD_IMAGE_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_guard.cmake
  DEPENDS tessary-process-guard ${CMAKE_SOURCE_DIR}/cmake/embed_guard.cmake
  COMMENT "Embedding the task guard"
  VERBATIM)
