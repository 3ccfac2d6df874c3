# Third-party dependencies, all from Debian packages.
#
# On the native build they are found as installed. The Windows cross build cannot put
# /usr/include on its include path (glibc headers would shadow mingw's), so the
# header-only libraries are reached through a folder of links to their own
# directories, and GoogleTest is built from Debian's sources.

if(CMAKE_CROSSCOMPILING)
  set(ORVEL_HOSTINC ${CMAKE_BINARY_DIR}/hostinc)
  file(MAKE_DIRECTORY ${ORVEL_HOSTINC})
  foreach(d fmt nlohmann CLI)
    if(EXISTS /usr/include/${d} AND NOT EXISTS ${ORVEL_HOSTINC}/${d})
      file(CREATE_LINK /usr/include/${d} ${ORVEL_HOSTINC}/${d} SYMBOLIC)
    endif()
  endforeach()
  add_library(orvel_fmt INTERFACE)
  target_include_directories(orvel_fmt SYSTEM INTERFACE ${ORVEL_HOSTINC})
  target_compile_definitions(orvel_fmt INTERFACE FMT_HEADER_ONLY)
  add_library(fmt::fmt ALIAS orvel_fmt)
  add_library(orvel_json INTERFACE)
  target_include_directories(orvel_json SYSTEM INTERFACE ${ORVEL_HOSTINC})
  add_library(nlohmann_json::nlohmann_json ALIAS orvel_json)
  if(ORVEL_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # googletest's own CMake defines the GTest:: aliases.
  endif()
else()
  find_package(fmt REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  if(ORVEL_TESTS)
    find_package(GTest REQUIRED)
  endif()
  find_package(PkgConfig REQUIRED)
endif()
