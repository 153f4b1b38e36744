# Runs cmake/check_floors.cmake on small source trees, one case each: a file and what it includes,
# and whether the check must accept it.
#   cmake -DCHECK=<check_floors.cmake> -DWORK=<scratch folder> -P check_floors_test.cmake
set(cases
  "core/task/a.hpp|core/net/url.hpp|accept"
  "core/net/url.hpp|core/task/a.hpp|refuse"
  "core/process/a.hpp|core/task/a.hpp|refuse"
  "core/redaction/a.hpp|core/process/a.hpp|refuse"
  "core/deps/a.hpp|core/update/a.hpp|refuse"
  "core/jobs/a.hpp|core/deps/a.hpp|accept"
  "core/fresh/a.hpp|core/i18n/a.hpp|refuse"
  "features/music/a.hpp|core/jobs/a.hpp|accept"
  "core/task/a.hpp|features/music/a.hpp|refuse"
  "base/util/a.hpp|platform/a.hpp|refuse")
set(faults "")
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 target)
  list(GET parts 2 expected)
  set(src ${WORK}/${n}/src)
  file(REMOVE_RECURSE ${WORK}/${n})
  file(WRITE ${src}/${file} "#pragma once\n#include \"${target}\"\n")
  file(WRITE ${src}/${target} "#pragma once\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${src} -DSTAMP=${WORK}/${n}/stamp -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got accept)
  else()
    set(got refuse)
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND faults "\n  ${file} including ${target}: expected ${expected}, got ${got} ${err}")
  endif()
  math(EXPR n "${n} + 1")
endforeach()
file(REMOVE_RECURSE ${WORK})
if(faults)
  message(FATAL_ERROR "The include check decided wrongly:${faults}")
endif()
