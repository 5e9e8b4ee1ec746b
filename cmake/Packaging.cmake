# Packages: a .deb for Debian and a zip for Windows (make package), and what makes them fit to
# ship: the manual page, Debian's copyright and changelog, and on Windows the executable's version
# resource, manifest and icon. Two builds of one commit give the same bytes (cmake/Reproducible.cmake;
# the package dates come from SOURCE_DATE_EPOCH, which the Makefile takes from the commit).
set(VELKARO_MAINTAINER "Velkaro developers <developers@velkaro.example>")
set(VELKARO_COPYRIGHT "Copyright © 2026 Velkaro developers")
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# The changelog's latest entry must name the version being packaged.
file(STRINGS ${packaging_dir}/debian/changelog changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^velkaro \\(([^)]+)\\)" changelog_head "${changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: the latest entry is for '${CMAKE_MATCH_1}', "
                      "the project's version is ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging_dir}/debian/changelog)

if(WIN32)
  enable_language(RC)
  configure_file(${packaging_dir}/windows/velkaro_version.h.in ${PROJECT_BINARY_DIR}/packaging/velkaro_version.h @ONLY)
  # A library of its own, so that the executable's compiler warnings never reach the resource
  # compiler; it finds the generated header, the icon and the manifest on its include path.
  add_library(velkaro_resources OBJECT ${packaging_dir}/windows/velkaro.rc)
  target_include_directories(velkaro_resources PRIVATE ${PROJECT_BINARY_DIR}/packaging ${packaging_dir}/windows)
  set_source_files_properties(${packaging_dir}/windows/velkaro.rc PROPERTIES
    OBJECT_DEPENDS "${packaging_dir}/windows/velkaro.ico;${packaging_dir}/windows/velkaro.manifest;${PROJECT_BINARY_DIR}/packaging/velkaro_version.h")
  target_link_libraries(velkaro PRIVATE velkaro_resources)
  if(MSVC)
    # The linker makes a manifest of its own; given ours as a source, it merges the two.
    target_sources(velkaro PRIVATE ${packaging_dir}/windows/velkaro.manifest)
  else()
    target_compile_definitions(velkaro_resources PRIVATE VELKARO_MANIFEST_RESOURCE)
  endif()

  install(TARGETS velkaro RUNTIME DESTINATION .)
  # README.txt for those who never open the repository: running it, the service, the firewall.
  install(FILES README.md ${packaging_dir}/windows/README.txt DESTINATION .)
else()
  # Debian wants both documents compressed with gzip -9 and without a name or date in the header.
  find_program(VELKARO_GZIP gzip REQUIRED)
  set(compressed_docs)
  foreach(document velkaro.1 debian/changelog)
    cmake_path(GET document FILENAME name)
    set(copy ${PROJECT_BINARY_DIR}/packaging/${name})
    add_custom_command(OUTPUT ${copy}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${packaging_dir}/${document} ${copy}
                       COMMAND ${VELKARO_GZIP} -9nf ${copy}
                       DEPENDS ${packaging_dir}/${document}
                       VERBATIM)
    list(APPEND compressed_docs ${copy}.gz)
  endforeach()
  add_custom_target(velkaro_docs ALL DEPENDS ${compressed_docs})

  install(TARGETS velkaro RUNTIME DESTINATION bin)
  install(FILES README.md ${packaging_dir}/debian/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION share/doc/velkaro)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/velkaro.1.gz DESTINATION share/man/man1)
  install(FILES packaging/velkaro.service DESTINATION lib/systemd/system)
endif()

set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME velkaro)
set(CPACK_PACKAGE_VENDOR "Velkaro")
set(CPACK_PACKAGE_CONTACT "${VELKARO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local system monitor with a browser dashboard and a Prometheus endpoint")
# Debian's extended description: lines of at most 80 columns, "." alone for an empty line.
set(CPACK_PACKAGE_DESCRIPTION [[
Velkaro serves a dashboard of the machine over HTTP, on port 8888 by default:
CPU, memory and disk use with short history charts, host facts, network totals
and one card per disk partition, refreshed every 3 seconds. Other clients read
the same snapshot as JSON from /api/stats, and Prometheus scrapes running
totals from /metrics.

The page is carried inside the one executable. A systemd unit for headless
hosts is included, installed but not enabled. The port is open to the network
without authentication unless the monitor is bound to a loopback address.]])
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velkaro-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  # The C++ runtime is linked in; OpenSSL and libxcrypt (TLS, bcrypt) are the system's.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libssl3 (>= 3.0.0), libcrypt1 (>= 1:4.4.10)")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
endif()
include(CPack)

if(VELKARO_TESTS AND NOT VELKARO_SANITIZE AND NOT VELKARO_FUZZ)
  if(WIN32)
    # What Explorer's Properties and Task Manager show, read back from the built executable.
    add_executable(velkaro_resource_tests tests/packaging/resource_test.cpp)
    target_link_libraries(velkaro_resource_tests PRIVATE GTest::gtest_main version user32 gdi32)
    target_compile_definitions(velkaro_resource_tests PRIVATE VELKARO_VERSION_TEXT="${PROJECT_VERSION}")
    target_compile_options(velkaro_resource_tests PRIVATE ${VELKARO_WARNINGS})
    add_dependencies(velkaro_resource_tests velkaro)
    add_test(NAME velkaro_resource_tests COMMAND velkaro_resource_tests WORKING_DIRECTORY $<TARGET_FILE_DIR:velkaro>)
    set_tests_properties(velkaro_resource_tests PROPERTIES TIMEOUT 300)
  else()
    # Debian's own checker on the package as make package builds it: no error, no warning.
    find_program(VELKARO_LINTIAN lintian)
    if(VELKARO_LINTIAN)
      add_test(NAME package_lintian
               COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/lintian_test.sh ${PROJECT_BINARY_DIR} ${VELKARO_LINTIAN}
                       ${CMAKE_CPACK_COMMAND})
      set_tests_properties(package_lintian PROPERTIES TIMEOUT 300)
    else()
      message(STATUS "lintian missing: the package test is not registered")
    endif()
    # The manual page's options against --help, which is written from the program's option list.
    find_package(Python3 COMPONENTS Interpreter QUIET)
    if(Python3_Interpreter_FOUND)
      add_test(NAME manpage_matches_help
               COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/packaging/manpage_test.py
                       $<TARGET_FILE:velkaro> ${packaging_dir}/velkaro.1)
      set_tests_properties(manpage_matches_help PROPERTIES TIMEOUT 60)
    endif()
  endif()
endif()
