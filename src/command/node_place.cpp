#include "command/node_place.hpp"

#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <system_error>

#include "detail/escape.hpp"
#include "platform/platform.hpp"
#include "trelmovane/errors.hpp"

namespace trelmovane::command {

std::string command_name(std::string_view stem, Form form) {
  return (form == Form::installed ? "trelmovane-" : "") + std::string(stem);
}

namespace {

// Throws Error when `resolved`, a path without links, "." or "..", is or lies
// in a system folder.
void refuse_resolved_system_folder(const std::filesystem::path& resolved) {
  const std::optional<std::filesystem::path> system = platform::system_folder_holding(resolved);
  if (!system) return;
  throw Error("the node folder " + platform::utf8_of(resolved) + " lies in " +
              platform::utf8_of(*system) +
              ", which the system's packages own; a node needs a folder of its own");
}

}  // namespace

void refuse_system_folder(const std::filesystem::path& folder) {
  refuse_resolved_system_folder(std::filesystem::weakly_canonical(folder));
}

std::filesystem::path resolve_node_folder(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
  if (error) {
    // A missing part may still lie in a system folder, which is said first.
    refuse_system_folder(folder);
    const bool missing = error == std::errc::no_such_file_or_directory;
    throw std::filesystem::filesystem_error(missing ? "no node folder" : "the node folder", folder,
                                            error);
  }
  refuse_resolved_system_folder(resolved);
  if (!std::filesystem::is_directory(resolved)) {
    throw std::filesystem::filesystem_error("the node folder is no folder", folder,
                                            std::make_error_code(std::errc::not_a_directory));
  }
  return resolved;
}

int run_reporting_errors(const std::string& name, const std::function<int()>& command) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
    // Its own what() ("std::bad_alloc") does not tell an operator what to do.
    std::cout.flush();
    std::cerr << name << ": error: out of memory" << std::endl;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << name << ": error: " << detail::escaped(error.what(), detail::Backslash::kept)
              << std::endl;
  }
  return 1;
}

}  // namespace trelmovane::command
