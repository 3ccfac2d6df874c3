# Writes the build settings unit (version, commit, build time). Run at build time:
#   cmake -DORVEL_VERSION=x.y.z -DSOURCE_DIR=... -DOUTPUT=.../build_info.cpp -P BuildInfo.cmake
# SOURCE_DATE_EPOCH, when set, fixes the build time (UTC) for reproducible builds.

set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} describe --always --tags --dirty
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE commit ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_rc)
  if(NOT git_rc EQUAL 0)
    set(commit "")
  endif()
endif()
if(commit STREQUAL "")
  set(commit "unknown")
endif()

set(built "")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  # Local time with its offset from UTC; CMake's own TIMESTAMP has no offset.
  execute_process(COMMAND date +%Y-%m-%dT%H:%M:%S%:z OUTPUT_VARIABLE built ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_rc)
  if(NOT date_rc EQUAL 0 OR NOT built MATCHES "^[0-9]+-[0-9]+-[0-9]+T[0-9:]+[+-][0-9][0-9]:[0-9][0-9]$")
    set(built "")
  endif()
endif()
if(built STREQUAL "")
  string(TIMESTAMP built "%Y-%m-%dT%H:%M:%S+00:00" UTC)
endif()

# Values are checked by the patterns above or come from our own project() call;
# quotes and backslashes in a tag name are escaped for the C++ literal.
string(REPLACE "\\" "\\\\" commit "${commit}")
string(REPLACE "\"" "\\\"" commit "${commit}")

set(content "// Generated at build time by cmake/BuildInfo.cmake. Do not edit.
#include \"build/build.h\"

namespace orvel::build {
const char* const versionFlag = \"${ORVEL_VERSION}\";
const char* const commitFlag = \"${commit}\";
const char* const builtFlag = \"${built}\";
}  // namespace orvel::build
")

set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
