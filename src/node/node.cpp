/*
 * Ties a Node to the two folders it works in. A Node is a handle on a shared NodeState and passes
 * its calls straight to it. A state either holds absolute folders in bases_, fixed when it is
 * made, or has none and asks for the process's folders at each call, so that it follows a change
 * of working directory.
 */
#include "trelmovane/node.hpp"

#include <utility>

#include "node/node_state.hpp"
#include "platform/platform.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"

namespace trelmovane {
namespace detail {

NodeState::NodeState(std::filesystem::path program_directory,
                     std::filesystem::path working_directory)
    : bases_(Bases{std::move(program_directory), std::move(working_directory)}),
      pool_(std::make_unique<ConnectionPool>()) {}

std::filesystem::path NodeState::program_directory() const {
  if (bases_) return bases_->program_directory;
  return platform::path_from_utf8(node_folder::program_directory());
}

std::filesystem::path NodeState::working_directory() const {
  if (bases_) return bases_->working_directory;
  return std::filesystem::current_path();
}

// With the base /srv/a, data/x gives /srv/a/data/x, while an absolute `local` replaces the base.
// Without bases the path comes back unchanged, and a relative one is resolved against the
// process's working directory only when it is used.
std::filesystem::path NodeState::in_working_directory(const std::filesystem::path& local) const {
  if (bases_) return bases_->working_directory / local;
  return local;
}

// Leaves out the check for a database file that node_on makes, so the folder may lack one.
Node NodeState::unchecked(const std::filesystem::path& program_directory,
                          const std::filesystem::path& working_directory) {
  return Node(std::make_shared<NodeState>(std::filesystem::absolute(program_directory),
                                          std::filesystem::absolute(working_directory)));
}

}  // namespace detail

namespace {

// The node on `program_directory` and `working_directory`, made absolute now;
// refused when it has no database.
std::shared_ptr<detail::NodeState> node_on(const std::filesystem::path& program_directory,
                                           const std::filesystem::path& working_directory) {
  auto state = std::make_shared<detail::NodeState>(std::filesystem::absolute(program_directory),
                                                   std::filesystem::absolute(working_directory));
  const std::filesystem::path database =
      state->program_directory() / platform::path_from_utf8(node_folder::kDatabaseFileName);
  // A folder under the database's name is refused as well, not just an absent file.
  if (!platform::is_regular_file(database)) throw DatabaseMissingError(platform::utf8_of(database));
  return state;
}

}  // namespace

Node::Node(const std::filesystem::path& folder) : Node(folder, folder) {}

Node::Node(const std::filesystem::path& program_directory,
           const std::filesystem::path& working_directory)
    : state_(node_on(program_directory, working_directory)) {}

Node::Node(std::shared_ptr<detail::NodeState> state) noexcept : state_(std::move(state)) {}

std::filesystem::path Node::program_directory() const { return state_->program_directory(); }

std::filesystem::path Node::working_directory() const { return state_->working_directory(); }

// Acts on the shared state, so it also affects the other copies of this Node.
void Node::close() noexcept { state_->close(); }

Node default_node() {
  // Never destroyed, like the default pool: a thread still in the library
  // when the process exits may copy it.
  static const auto* const state =
      new std::shared_ptr<detail::NodeState>(std::make_shared<detail::NodeState>());
  // Each call gives a new handle on the same state.
  return Node(*state);
}

}  // namespace trelmovane
