# Where things are installed, and the Debian packages that CPack makes of them.
#
# The commands come in two forms. trelmovane-setup and trelmovane-status, in
# bin/, take the node folder as --node DIR. The copies setup and status,
# installed in TRELMOVANE_COMMANDS_DIR (lib/trelmovane below the prefix), are
# copied into a node folder by an operator who keeps each node's programs
# beside its database. Their manual pages are trelmovane-setup(1) and
# trelmovane-status(1).
#
# `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr makes two
# packages: trelmovane (the commands, their manual pages) and trelmovane-dev
# (headers, static library, CMake package, pkg-config file). The commands'
# dependencies come from dpkg-shlibdeps; those of the -dev package are the
# development packages of the libraries that the static library links, in the
# versions that its ABI calls for. scripts/dist makes the releases.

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

# What a host's build links besides the static library: the development
# packages of its dependencies, at the upstream versions that Debian 12
# released (never a point release, so that any Debian 12 installs it): the
# interfaces that the library calls are all older.
set(trelmovane_dev_depends "libsqlite3-dev (>= 3.40.1), libssl-dev (>= 3.0.0), zlib1g-dev, \
libspdlog-dev (>= 1:1.10.0), libre2-dev (>= 20220601)")

# Stripping (`cmake --install --strip`, and CPack) leaves the sections in which
# the compilers name themselves (.comment, .note); they go too, from the
# installed `files` (paths below the prefix), as Debian's own packages have
# them. An archive keeps no time stamps or owners of its members.
function(trelmovane_install_without_comments component)
  set(paths "")
  foreach(file IN LISTS ARGN)
    string(APPEND paths " \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"")
  endforeach()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file ${paths})
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                --remove-section=.note --enable-deterministic-archives
                                \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()" COMPONENT ${component})
endfunction()

set(CPACK_PACKAGE_NAME trelmovane)
set(CPACK_PACKAGE_VENDOR "Trelmovane developers")
set(CPACK_PACKAGE_CONTACT ${TRELMOVANE_CONTACT})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://trelmovane.net")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The files are staged below DESTDIR with the prefix that they are installed
# at, which the pkg-config file then names (src/CMakeLists.txt).
set(CPACK_SET_DESTDIR ON)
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
command trelmovane-setup, which prepares a node folder (database, RSA-4096
identity, public address), and trelmovane-status, which shows what a node
holds; both take the node folder as --node DIR. The copies setup and status
in /usr/lib/trelmovane serve operators who keep each node's programs in its
folder.")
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
