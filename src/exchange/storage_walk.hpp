// The storage walk behind the storage totals of accept_swicharoo.hpp, where
// its rules are given.
#ifndef TRELMOVANE_SRC_EXCHANGE_STORAGE_WALK_HPP
#define TRELMOVANE_SRC_EXCHANGE_STORAGE_WALK_HPP

#include <cstdint>
#include <string_view>

namespace trelmovane::detail {

// Printed with the path of a file whose size cannot be taken.
inline constexpr std::string_view kMissingFile = "#Warning: database contains missing file:";

enum class Storage { owned, shared };

// The total size of the `counted` storage below "./data/".
std::int64_t storage_size(Storage counted);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_EXCHANGE_STORAGE_WALK_HPP
