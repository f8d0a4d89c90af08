// The separators of the address list text: "," between entries and ":"
// between the ip, port and key of one entry. An ip, port or key holding either
// would change how every reader splits the list; one holding a line break
// would forge lines of a log.
#ifndef TRELMOVANE_SRC_STORE_DATABASE_QUERY_SEPARATORS_HPP
#define TRELMOVANE_SRC_STORE_DATABASE_QUERY_SEPARATORS_HPP

#include <string_view>

namespace trelmovane::detail {

// True when `field` holds "," or ":".
inline bool holds_list_separator(std::string_view field) {
  return field.find_first_of(",:") != std::string_view::npos;
}

// Throws std::invalid_argument, naming the field and the flaw, when the ip or
// port handed for a node or an address record is empty, holds a separator of
// address lists ("," or ":"), a ";" or a space, or a control character (C0,
// DEL): no such address can be recorded, listed or logged as it is.
void require_fit_address(std::string_view ip, std::string_view port);

// The same for a node's public key text, handed with its address.
void require_fit_key(std::string_view key);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_DATABASE_QUERY_SEPARATORS_HPP
