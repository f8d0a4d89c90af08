// Where the node's program files live, under locator's old names: they are
// declared, deprecated, in aliases.hpp; node_folder.hpp names them now.
#ifndef TRELMOVANE_STORE_LOCATOR_HPP
#define TRELMOVANE_STORE_LOCATOR_HPP

#include "trelmovane/aliases.hpp"

#endif  // TRELMOVANE_STORE_LOCATOR_HPP
