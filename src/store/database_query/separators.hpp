// The separators of the address list text: "," between entries and ":"
// between the ip, port and key of one entry. An ip or port holding either
// would change how every reader splits the list.
#ifndef TRELMOVANE_SRC_STORE_DATABASE_QUERY_SEPARATORS_HPP
#define TRELMOVANE_SRC_STORE_DATABASE_QUERY_SEPARATORS_HPP

#include <string_view>

namespace trelmovane::detail {

// True when `field` holds "," or ":".
inline bool holds_list_separator(std::string_view field) {
  return field.find_first_of(",:") != std::string_view::npos;
}

// Throws std::invalid_argument when the ip or port handed for a node or an
// address record holds a separator: no such address can be recorded.
void require_address_without_separators(std::string_view ip, std::string_view port);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_DATABASE_QUERY_SEPARATORS_HPP
