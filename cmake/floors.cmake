# The back end's floors, bottom up; each floor is a library that links only the floors below it.
#   base      JSON layer, text and file helpers
#   platform  the operating-system layer
#   runtime   the application object, invocations and events, the command mechanism, async
#             primitives, the embedded front end
#   core      settings, messages, task engine, processes, redaction, URLs, networking, tool
#             manager, update
#   features  media, bilibili, web video, aria2, music
#   app       the composition root: the table of every command, dispatch, the set-up hook
#   shell     what the two faces (src/shell/webkit, src/shell/http) share
# An include that runs up a floor fails the build (cmake/check_floors.cmake).

set(TESSARY_FLOORS base platform runtime core features app shell)

function(tessary_floor_sources out floor)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${floor}/*.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# --- the include check, before any floor compiles --------------------------------------------
file(GLOB_RECURSE TESSARY_FLOOR_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp
  ${CMAKE_SOURCE_DIR}/src/*.c ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.inc)
set(TESSARY_FLOOR_STAMP ${CMAKE_BINARY_DIR}/generated/floors.stamp)
add_custom_command(
  OUTPUT ${TESSARY_FLOOR_STAMP}
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src -DSTAMP=${TESSARY_FLOOR_STAMP}
          -P ${CMAKE_SOURCE_DIR}/cmake/check_floors.cmake
  DEPENDS ${TESSARY_FLOOR_FILES} ${CMAKE_SOURCE_DIR}/cmake/check_floors.cmake
  COMMENT "Checking that every include runs down a floor"
  VERBATIM)
add_custom_target(tessary_floors DEPENDS ${TESSARY_FLOOR_STAMP})

# --- base --------------------------------------------------------------------------------------
tessary_floor_sources(TESSARY_BASE_SOURCES base)
add_library(tessary_base STATIC ${TESSARY_BASE_SOURCES})
add_dependencies(tessary_base tessary_floors)
target_include_directories(tessary_base PUBLIC ${CMAKE_SOURCE_DIR}/src ${TESSARY_GENERATED_INCLUDE})
target_compile_definitions(tessary_base PUBLIC
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(tessary_base PUBLIC Boost::headers Threads::Threads fmt::fmt)

# --- platform ----------------------------------------------------------------------------------
tessary_floor_sources(TESSARY_PLATFORM_SOURCES platform)
add_library(tessary_platform STATIC ${TESSARY_PLATFORM_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/platform/process_guard.c ${TESSARY_GUARD_IMAGE_SOURCE})
target_link_libraries(tessary_platform PUBLIC tessary_base)

# --- runtime -----------------------------------------------------------------------------------
tessary_floor_sources(TESSARY_RUNTIME_SOURCES runtime)
add_library(tessary_runtime STATIC ${TESSARY_RUNTIME_SOURCES} ${TESSARY_EMBEDDED_SOURCE})
target_link_libraries(tessary_runtime PUBLIC tessary_platform PRIVATE PkgConfig::BROTLIDEC)

# --- core --------------------------------------------------------------------------------------
tessary_floor_sources(TESSARY_CORE_SOURCES core)
add_library(tessary_core STATIC ${TESSARY_CORE_SOURCES})
target_link_libraries(tessary_core PUBLIC tessary_runtime
  PkgConfig::CURL PkgConfig::SQLITE PkgConfig::SODIUM PkgConfig::LIBZIP PkgConfig::ICU
  PRIVATE OpenSSL::Crypto ZLIB::ZLIB)

# --- features ----------------------------------------------------------------------------------
tessary_floor_sources(TESSARY_FEATURES_SOURCES features)
add_library(tessary_features STATIC ${TESSARY_FEATURES_SOURCES})
target_link_libraries(tessary_features PUBLIC tessary_core PkgConfig::QRCODEGEN PRIVATE OpenSSL::Crypto)

# --- app ---------------------------------------------------------------------------------------
tessary_floor_sources(TESSARY_APP_SOURCES app)
add_library(tessary_app STATIC ${TESSARY_APP_SOURCES})
target_link_libraries(tessary_app PUBLIC tessary_features)

# --- shell: what both faces share; the faces themselves are the executables ---------------------
file(GLOB_RECURSE TESSARY_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/common/*.cpp)
if(TESSARY_SHELL_SOURCES)
  add_library(tessary_shell STATIC ${TESSARY_SHELL_SOURCES})
  target_link_libraries(tessary_shell PUBLIC tessary_app)
else()
  add_library(tessary_shell INTERFACE)
  target_link_libraries(tessary_shell INTERFACE tessary_app)
endif()

# Everything below the faces, for the tests and benchmarks.
add_library(tessary_lib INTERFACE)
target_link_libraries(tessary_lib INTERFACE tessary_shell)
