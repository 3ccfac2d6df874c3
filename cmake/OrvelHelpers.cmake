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

# Test tiers, as CTest labels (`ctest -L unit`; `scripts/test --quick` runs unit and sim):
#   unit   no simulator listener, no realm: seconds
#   sim    the in-process simulator, or a listener inside the test process
#   realm  a private Kerberos realm and `sqlsim serve` (krb_harness.sh, the e2e scripts)
#   wine   every test of the Windows cross build, run through Wine

# orvel_check_test_labels(DIR): fails the configuration when a test below DIR has
# no tier, so that `scripts/test --quick` cannot leave a new test out unseen.
function(orvel_check_test_labels dir)
  get_property(labelled GLOBAL PROPERTY ORVEL_LABELLED_TESTS)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  foreach(t IN LISTS tests)
    if(NOT t IN_LIST labelled)
      message(FATAL_ERROR "test ${t} has no tier: call orvel_label_test(${t} unit|sim|realm|wine)")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    orvel_check_test_labels(${sub})
  endforeach()
endfunction()

# orvel_label_test(NAME LABEL): the tier of a test added with add_test.
function(orvel_label_test name label)
  if(WIN32)
    set(label wine)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${label})
  set_property(GLOBAL APPEND PROPERTY ORVEL_LABELLED_TESTS ${name})
endfunction()

# orvel_test(NAME [LABEL tier] SOURCES... [LIBS ...]): one GoogleTest executable,
# registered with CTest as one test. Under the Windows cross build CTest runs it
# through Wine. Without LABEL the tier is sim when it links the simulator, else unit.
function(orvel_test name)
  if(NOT ORVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvel_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
    if(orvel_sqlsim IN_LIST ARG_LIBS)
      set(ARG_LABEL sim)
    endif()
  endif()
  orvel_label_test(${name} ${ARG_LABEL})
endfunction()
