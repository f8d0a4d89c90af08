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

// The size of "data/local/<name>.aes" (symbolic links followed), the file of
// the owned data item `name`; 0, after printing kMissingFile and that path,
// when its size cannot be taken.
std::int64_t owned_data_file_size(std::string_view name);

// How many storage walks the process has made so far, in any thread. A walk
// reads every folder of the data folder, so the operations that promise to
// walk it at most once per call are held to it by this count.
std::uint64_t storage_walks_made() noexcept;

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_EXCHANGE_STORAGE_WALK_HPP
