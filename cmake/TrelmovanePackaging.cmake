# Where things are installed, and the Debian packages that CPack makes of them.
#
# setup and status keep the node database beside their own executable, so they
# are not commands on the PATH: they are installed in TRELMOVANE_COMMANDS_DIR
# (lib/trelmovane below the prefix), from where an operator copies them into
# each node folder. Their manual pages are trelmovane-setup(1) and
# trelmovane-status(1).
#
# `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr makes two
# packages: trelmovane (the commands, their manual pages) and trelmovane-dev
# (headers, static library, CMake package, pkg-config file). The commands'
# dependencies come from dpkg-shlibdeps; those of the -dev package are the
# Debian packages that own the libraries this build was linked with, as
# dpkg-query names them. scripts/dist makes the releases.

include(GNUInstallDirs)

set(TRELMOVANE_COMMANDS_DIR "lib/trelmovane" CACHE STRING
    "Folder, below the installation prefix, of the setup and status commands")

# The linker writes no time into Windows programs, so that two builds of the
# same sources give the same bytes.
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

set(TRELMOVANE_VERSION ${PROJECT_VERSION})

# On Windows the commands come with a short guide, in the line ends of
# Windows' editors.
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README-windows.txt
                 ${CMAKE_CURRENT_BINARY_DIR}/packaging/README-windows.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/README-windows.txt
          DESTINATION ${TRELMOVANE_COMMANDS_DIR} COMPONENT commands)
  return()
endif()

set(TRELMOVANE_CONTACT "Trelmovane developers <developers@trelmovane.net>")
# The date of the release's commit when SOURCE_DATE_EPOCH gives it.
string(TIMESTAMP TRELMOVANE_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Manual pages and the Debian changelog, compressed as Debian installs them
# (gzip -n: no name or time in the header, so that builds compare equal).
function(trelmovane_gzipped template output_name out_var)
  set(plain ${CMAKE_CURRENT_BINARY_DIR}/packaging/${output_name})
  configure_file(${template} ${plain} @ONLY)
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$1.gz\"" sh ${plain}
    DEPENDS ${plain} VERBATIM)
  set(${out_var} ${plain}.gz PARENT_SCOPE)
endfunction()

trelmovane_gzipped(${PROJECT_SOURCE_DIR}/docs/man/trelmovane-setup.1 trelmovane-setup.1 setup_page)
trelmovane_gzipped(${PROJECT_SOURCE_DIR}/docs/man/trelmovane-status.1 trelmovane-status.1
                   status_page)
trelmovane_gzipped(${PROJECT_SOURCE_DIR}/packaging/debian/changelog changelog changelog)
add_custom_target(trelmovane_documents ALL DEPENDS ${setup_page} ${status_page} ${changelog})

install(FILES ${setup_page} ${status_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT commands)
set(debian_documents ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog})
install(FILES ${debian_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT commands)
install(FILES ${debian_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR}-dev COMPONENT development)

# The Debian package that owns `file`, with the version installed here as the
# least one, or nothing where dpkg does not know the file.
function(trelmovane_debian_package_of file out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(NOT file OR NOT EXISTS ${file})
    return()
  endif()
  execute_process(COMMAND dpkg-query --search ${file} OUTPUT_VARIABLE owner
                  RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    return()
  endif()
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${package}
                  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out_var} "${package} (>= ${version})" PARENT_SCOPE)
endfunction()

find_program(TRELMOVANE_DPKG_QUERY dpkg-query)
set(trelmovane_dev_depends "")
if(TRELMOVANE_DPKG_QUERY)
  get_target_property(zlib_file ZLIB::ZLIB IMPORTED_LOCATION_RELEASE)
  if(NOT zlib_file)
    get_target_property(zlib_file ZLIB::ZLIB IMPORTED_LOCATION)
  endif()
  # What a host's build reads of each dependency: its library, or its CMake
  # package for spdlog (whose headers it brings, with fmt's).
  foreach(file IN ITEMS "${SQLite3_LIBRARY}" "${OPENSSL_CRYPTO_LIBRARY}" "${zlib_file}"
                        "${spdlog_DIR}/spdlogConfig.cmake" "${pkgcfg_lib_TRELMOVANE_RE2_re2}")
    trelmovane_debian_package_of("${file}" depend)
    if(depend)
      list(APPEND trelmovane_dev_depends "${depend}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES trelmovane_dev_depends)
  list(JOIN trelmovane_dev_depends ", " trelmovane_dev_depends)
endif()

set(CPACK_PACKAGE_NAME trelmovane)
set(CPACK_PACKAGE_VENDOR "Trelmovane developers")
set(CPACK_PACKAGE_CONTACT ${TRELMOVANE_CONTACT})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://trelmovane.net")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL commands development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_NAME trelmovane)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMMANDS_DESCRIPTION
    "setup and status commands of a Trelmovane storage node
Trelmovane nodes keep their own data encrypted on disk, ask other nodes to
hold copies, and store data of others in return. This package holds the
setup command, which prepares a node folder (database, RSA-4096 identity,
public address), and the status command, which shows what a node holds.
Both live in /usr/lib/trelmovane and are copied into each node folder,
since a node keeps its database beside its programs.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME trelmovane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${trelmovane_dev_depends}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "library for host programs of a Trelmovane storage node
The node library that a Trelmovane node's main program is built on: node
registry, owned and shared data, fingers, address lists, signatures and key
transport, the data cipher, storage accounting and the swap policy, gzip.
This package holds its headers, the static library, a CMake package
(find_package(trelmovane)) and a pkg-config file.")
include(CPack)
