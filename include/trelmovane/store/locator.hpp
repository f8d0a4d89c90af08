// The old header of locator's names, kept so that programs that include it
// still build: it only forwards to aliases.hpp, where they are declared,
// deprecated, until version 0.2.0; node_folder.hpp names them now. No header
// of the library includes this one.
#ifndef TRELMOVANE_STORE_LOCATOR_HPP
#define TRELMOVANE_STORE_LOCATOR_HPP

#include "trelmovane/aliases.hpp"

#endif  // TRELMOVANE_STORE_LOCATOR_HPP
