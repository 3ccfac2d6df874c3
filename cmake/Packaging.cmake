# The packages of `cmake --build <dir> --target package` (CPack): on Linux a Debian
# package installing /usr/bin/orvel, its manual page, its bash completion and its
# Debian documentation files; on Windows a zip with orvel.exe, the README, the licence
# and the manual page as text. Development programs (sqlsim, hcldump, the tests) have
# no install rules and stay out of both.

set(CPACK_PACKAGE_NAME orvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The orvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring Microsoft SQL Server instances into a declared state")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME orvel-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(ORVEL_PACKAGE_MAINTAINER "orvel developers <orvel@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVEL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: the Debian package of every shared library the program links, as
  # dpkg-shlibdeps finds them (unixODBC, libsodium, the GSSAPI library, the C++ runtime).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The SQL Server driver is loaded through unixODBC by name; FreeTDS is the one
  # Debian ships, and another driver may stand in for it. krb5-user brings kinit for
  # the Kerberos logins; bash-completion loads the completion the package installs.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc, krb5-user, bash-completion")
  # The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; lines stay under 80.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "orvel reads a directory of HCL files that name SQL Server instances and
what each must hold: logins, databases, users, role memberships, permissions,
sp_configure options, Agent operators and T-SQL scripts. `orvel test` reports
every difference with the T-SQL that would remove it; `orvel apply` runs those
statements and keeps a monthly audit log. It reaches the servers through
unixODBC.")

  # The Debian documentation every binary package carries: copyright and changelog.
  string(TIMESTAMP ORVEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ORVEL_VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
    ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  find_program(GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog -c > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
    COMMENT "Compressing the Debian changelog")
  add_custom_target(orvel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION share/doc/orvel)
endif()

include(CPack)
