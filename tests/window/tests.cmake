# Tests of the desktop window. They need the `tessary` binary, X11 (a private Xvfb or xvfb-run),
# and for the end-to-end suite Debian's WebKitWebDriver and the npm packages of tests/e2e.
if(TARGET tessary AND TARGET integration_tests)
  pkg_check_modules(X11TEST REQUIRED IMPORTED_TARGET x11 xtst)

  # The window tests inside integration_tests start their own Xvfb.
  target_link_libraries(integration_tests PRIVATE PkgConfig::X11TEST)
  target_compile_definitions(integration_tests PRIVATE TESSARY_WINDOW="$<TARGET_FILE:tessary>")
  add_dependencies(integration_tests tessary)

  add_executable(tessary-x11-tool ${CMAKE_CURRENT_LIST_DIR}/x11_tool.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/integration/window/x11_support.cpp)
  target_compile_definitions(tessary-x11-tool PRIVATE TESSARY_WINDOW="$<TARGET_FILE:tessary>")
  target_link_libraries(tessary-x11-tool PRIVATE PkgConfig::X11TEST)

  # WebDriver on the real window, under Xvfb.
  find_program(XVFB_RUN xvfb-run)
  find_program(NODE node)
  if(XVFB_RUN AND NODE)
    add_test(NAME window_e2e
             COMMAND ${XVFB_RUN} -a -s "-noreset -screen 0 1920x1080x24"
                     ${NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/window/
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
    set_tests_properties(window_e2e PROPERTIES
      TIMEOUT 600 PROCESSORS 3
      ENVIRONMENT "TESSARY_WINDOW=$<TARGET_FILE:tessary>;TESSARY_X11_TOOL=$<TARGET_FILE:tessary-x11-tool>;TESSARY_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts")

    # The soak of bench/window-soak.mjs, short: 36 s with WebDriver and 36 s without, under a
    # window manager, real X input and the machine's FFmpeg. It fails on any crash, sanitizer
    # report or lost page. (The long run is the script itself; see its head.)
    find_program(XDOTOOL xdotool)
    find_program(OPENBOX openbox)
    if(XDOTOOL AND OPENBOX)
      add_test(NAME window_soak
               COMMAND ${XVFB_RUN} -a -s "-noreset -screen 0 1920x1080x24"
                       ${NODE} ${CMAKE_SOURCE_DIR}/bench/window-soak.mjs --minutes 0.6
               WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
      set_tests_properties(window_soak PROPERTIES
        TIMEOUT 900 PROCESSORS 3
        ENVIRONMENT "TESSARY_WINDOW=$<TARGET_FILE:tessary>;TESSARY_X11_TOOL=$<TARGET_FILE:tessary-x11-tool>")
    endif()
  endif()
endif()
