// The owned items' data files of one node, for listings that take the size of
// many of them in turn.
#ifndef TRELMOVANE_SRC_NODE_FOLDER_OWNED_DATA_FILES_HPP
#define TRELMOVANE_SRC_NODE_FOLDER_OWNED_DATA_FILES_HPP

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.hpp"
#include "trelmovane/node.hpp"

namespace trelmovane::node_folder::detail {

// The folder "data/local/" below the working directory of a node, opened
// once: each size is then taken relative to it, without the system resolving
// the folder's path again for every item. While the folder is missing, each
// size is taken by its whole path, so that a folder made meanwhile is seen.
class OwnedDataFiles {
 public:
  explicit OwnedDataFiles(const Node& node);

  // As owned_data_file_size(node, name): the size of "data/local/<name>.aes",
  // symbolic links followed; none when it cannot be taken.
  std::optional<std::int64_t> size(std::string_view name) const;

 private:
  Node node_;
  std::optional<platform::Folder> folder_;
};

}  // namespace trelmovane::node_folder::detail

#endif  // TRELMOVANE_SRC_NODE_FOLDER_OWNED_DATA_FILES_HPP
