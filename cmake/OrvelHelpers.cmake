# Common compile settings and the helpers every module uses.

add_library(orvel_options INTERFACE)
target_include_directories(orvel_options INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_compile_options(orvel_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>
  # GCC 12 reports false -Wrestrict overlaps inside std::string at -O3 (GCC bug 105329).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(ORVEL_WERROR)
  target_compile_options(orvel_options INTERFACE -Werror)
endif()
if(ORVEL_SANITIZE)
  target_compile_options(orvel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(orvel_options INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  target_compile_definitions(orvel_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  target_link_options(orvel_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# orvel_library(NAME SOURCES... [LIBS ...]): a static library of one module.
function(orvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC orvel_options ${ARG_LIBS})
endfunction()

# orvel_test(NAME SOURCES... [LIBS ...]): one GoogleTest executable, registered with
# CTest as one test. Under the Windows cross build CTest runs it through Wine.
function(orvel_test name)
  if(NOT ORVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvel_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
