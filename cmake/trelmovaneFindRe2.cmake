# Provides RE2 as the imported target re2::re2: from RE2's own CMake package
# where it is installed with one, otherwise from its pkg-config file (Debian's
# libre2-dev ships only that). Used by the build and by the installed package,
# so that both name the same target.
if(NOT TARGET re2::re2)
  find_package(re2 CONFIG QUIET)
endif()
if(NOT TARGET re2::re2)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TRELMOVANE_RE2 REQUIRED IMPORTED_TARGET re2)
  add_library(re2::re2 INTERFACE IMPORTED)
  target_link_libraries(re2::re2 INTERFACE PkgConfig::TRELMOVANE_RE2)
endif()
