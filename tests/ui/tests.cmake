# Front-end unit tests (Vitest, with the type check) run from ui/.
find_program(NPM_EXECUTABLE npm)
if(NPM_EXECUTABLE AND EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  add_test(NAME ui_unit COMMAND npm test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  # Vitest runs its files on four workers (see ui/vite.config.ts).
  set_tests_properties(ui_unit PROPERTIES TIMEOUT 600 PROCESSORS 4)
  # eslint, and the order of the front end's layers (ui/scripts/check-layers.mjs).
  add_test(NAME ui_lint COMMAND npm run lint WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
endif()
