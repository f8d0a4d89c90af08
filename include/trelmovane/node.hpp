// A node as a value: the folders that hold one node's files, handed to every
// operation that works on that node.
//
// Every operation of the library has an overload whose first parameter is a
// Node, in the same namespace and under the same name:
//   trelmovane::Node node("/srv/nodes/a");
//   database_query::get_node_data(node, 7);
//   configuration::get_integer_setting(node, "port");
// The overloads without a node work on the default node (default_node()),
// exactly as they always have.
//
// A node's files have two bases (node_folder.hpp lists each file):
//  - the program directory: the node database, its writers' lock file, and
//    every file opened as a database (the translation files among them);
//  - the working directory: the key files, the translation folder "trans"
//    and the data folder "data/".
// A node made from one folder has that folder as both.
//
// Several nodes may be used at once, from any threads: an operation touches
// only the files of the node it is given, and the library changes neither the
// process's working directory nor its program directory to reach a node.
// Two Node values made on the same folder work on the same files; their
// writers take their turns through the same lock file, as two processes do.
#ifndef TRELMOVANE_NODE_HPP
#define TRELMOVANE_NODE_HPP

#include <filesystem>
#include <memory>

namespace trelmovane {

namespace detail {
class NodeState;
}  // namespace detail

// A handle on one node. Cheap to copy: copies share what the node holds, and
// may be used from several threads at once.
class Node {
 public:
  // The node in `folder`, which is both its program directory and its working
  // directory. A relative `folder` is made absolute once, against the
  // process's working directory now, so that a later change of that directory
  // does not move the node. Throws DatabaseMissingError, naming the database
  // file's path, when the folder holds no node database (no regular file
  // "trelmovane.db"); the process is never ended. Throws
  // std::filesystem::filesystem_error when the working directory cannot be
  // read.
  explicit Node(const std::filesystem::path& folder);

  // The node whose database lies in `program_directory` and whose key files,
  // trans/ and data/ lie in `working_directory`; both made absolute once, as
  // above. Throws DatabaseMissingError as above.
  explicit Node(const std::filesystem::path& program_directory,
                const std::filesystem::path& working_directory);

  // The folder of the node database, absolute. For the default node: the
  // program directory at the time of the call (node_folder::program_directory).
  std::filesystem::path program_directory() const;

  // The folder of the key files, trans/ and data/, absolute. For the default
  // node: the process's working directory at the time of the call.
  std::filesystem::path working_directory() const;

  // Releases whatever the node keeps open between calls (connections to its
  // database) in every copy of this Node. The node stays usable: a later call
  // opens what it needs again. Never throws.
  void close() noexcept;

  // The node's internal state, for the library's own use.
  const detail::NodeState& state() const noexcept { return *state_; }

 private:
  explicit Node(std::shared_ptr<detail::NodeState> state) noexcept;
  friend Node default_node();
  friend class detail::NodeState;

  std::shared_ptr<detail::NodeState> state_;
};

// The default node, on which the operations without a Node work: its database
// lies in the program directory (node_folder::program_directory, which
// node_folder::set_program_directory may change), its other files below the
// process's working directory. Both are taken at each call, as they stand
// then, and the working directory is never made absolute: relative paths stay
// relative for this node. Never throws; every call returns a handle on the
// same node.
Node default_node();

}  // namespace trelmovane

#endif  // TRELMOVANE_NODE_HPP
