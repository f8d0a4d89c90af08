// What a Node holds: the two bases of its files and the connections it keeps
// open to its database. The paths of the files
// themselves are spelled in node_folder.hpp, each from these bases.
#ifndef TRELMOVANE_SRC_NODE_NODE_STATE_HPP
#define TRELMOVANE_SRC_NODE_NODE_STATE_HPP

#include <filesystem>
#include <memory>
#include <optional>

#include "store/connection_pool.hpp"
#include "trelmovane/node.hpp"

namespace trelmovane::detail {

// Shared by every copy of one Node; used from several threads at once, so it
// changes nothing after it is made but its pool, which is safe to use from
// several threads.
class NodeState {
 public:
  // A node on two fixed bases, both absolute.
  NodeState(std::filesystem::path program_directory, std::filesystem::path working_directory);

  // The default node: its bases follow the process (node_folder.hpp), and
  // its connections wait in detail::default_connection_pool().
  NodeState() = default;

  // The program directory: the fixed one, or for the default node
  // node_folder::program_directory() as it stands now.
  std::filesystem::path program_directory() const;

  // The working directory, absolute: the fixed one, or for the default node
  // the process's working directory now (throws
  // std::filesystem::filesystem_error when it cannot be read).
  std::filesystem::path working_directory() const;

  // `local` (a path relative to the working directory) as the library opens
  // it: below the fixed working directory, or for the default node `local`
  // itself, which the system resolves against the process's working
  // directory.
  std::filesystem::path in_working_directory(const std::filesystem::path& local) const;

  // The node on two bases, made absolute now, whether or not a database is
  // there yet: for making a new node's files. Throws
  // std::filesystem::filesystem_error when the working directory cannot be
  // read.
  static Node unchecked(const std::filesystem::path& program_directory,
                        const std::filesystem::path& working_directory);

  // Where the node's connections to its database wait between calls: its
  // own pool, or for the default node detail::default_connection_pool().
  ConnectionPool& connection_pool() const noexcept {
    return pool_ ? *pool_ : default_connection_pool();
  }

  // Closes the connections that wait in the node's pool (ConnectionPool::
  // close); those in use are closed when released.
  void close() const noexcept { connection_pool().close(); }

 private:
  struct Bases {
    std::filesystem::path program_directory;
    std::filesystem::path working_directory;
  };
  std::optional<Bases> bases_;            // none for the default node
  std::unique_ptr<ConnectionPool> pool_;  // none for the default node
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_NODE_NODE_STATE_HPP
