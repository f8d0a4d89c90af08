// The storage walk behind the storage totals of node_folder.hpp, where its
// rules are given.
#ifndef TRELMOVANE_SRC_NODE_FOLDER_STORAGE_WALK_HPP
#define TRELMOVANE_SRC_NODE_FOLDER_STORAGE_WALK_HPP

#include <cstdint>

#include "node/node_state.hpp"

namespace trelmovane::node_folder::detail {

enum class Storage { owned, shared };

// The total size of the `counted` storage below "./data/" of the node's
// working directory, saturated at kStorageSizeTooLarge. The paths printed in
// warnings stay relative to it ("./data/7/abc").
std::int64_t storage_size(const trelmovane::detail::NodeState& node, Storage counted);

// How many storage walks the process has made so far, in any thread. A walk
// reads every folder of the data folder, so the operations that promise to
// walk it at most once per call are held to it by this count.
std::uint64_t storage_walks_made() noexcept;

}  // namespace trelmovane::node_folder::detail

#endif  // TRELMOVANE_SRC_NODE_FOLDER_STORAGE_WALK_HPP
