# The application's version has one source, project(VERSION ...). It is generated into a header
# for the back end and written into the front end's package information (ui/package.json and the
# root entries of ui/package-lock.json) whenever they differ from it.
set(TESSARY_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.hpp.in ${TESSARY_GENERATED_INCLUDE}/tessary_version.hpp @ONLY)

# The day this version is released (the metainfo and the Debian changelog name it).
set(TESSARY_RELEASE_DATE 2026-12-18)

# Replaces the version that follows `prefix` (a regular expression ending just before the quoted
# version) in `file`, writing the file only when it changes.
function(tessary_stamp_version file prefix)
  if(NOT EXISTS ${file})
    return()
  endif()
  file(READ ${file} text)
  string(REGEX REPLACE "(${prefix}\")[^\"]*\"" "\\1${PROJECT_VERSION}\"" stamped "${text}")
  if(NOT stamped STREQUAL text)
    file(WRITE ${file} "${stamped}")
    message(STATUS "Version ${PROJECT_VERSION} written into ${file}")
  endif()
endfunction()

tessary_stamp_version(${CMAKE_SOURCE_DIR}/ui/package.json "^{[^{}]*\n  \"version\": ")
tessary_stamp_version(${CMAKE_SOURCE_DIR}/ui/package-lock.json "^{[^{}]*\n  \"version\": ")
tessary_stamp_version(${CMAKE_SOURCE_DIR}/ui/package-lock.json "\"packages\": {\n    \"\": {[^{}]*\n      \"version\": ")
