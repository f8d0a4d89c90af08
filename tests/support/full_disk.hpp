// A full disk without filling the machine's: a small tmpfs mounted in a mount
// namespace of a child process's own, which goes with the child.
#ifndef TRELMOVANE_TESTS_SUPPORT_FULL_DISK_HPP
#define TRELMOVANE_TESTS_SUPPORT_FULL_DISK_HPP

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/command.hpp"

namespace trelmovane::testing {

// Runs `scenario` in a child process that has a mount namespace of its own,
// with a tmpfs of `bytes` mounted on `mount_point` (an existing folder).
// Returns the scenario's result (1 when it throws), or none when the system
// permits no such namespace or mount (an unprivileged user without user
// namespaces). What the scenario leaves on the tmpfs is gone afterwards: it
// keeps what the test checks elsewhere, e.g. with keep_result().
std::optional<int> in_private_tmpfs(const std::filesystem::path& mount_point, std::uintmax_t bytes,
                                    const std::function<int()>& scenario);

// Runs `scenario` in a child process with a network of its own in which the
// name servers do not answer: /etc/resolv.conf names 127.0.0.1, where a
// server takes every query (UDP and TCP) and never replies. Returns as
// in_private_tmpfs does.
std::optional<int> with_silent_name_server(const std::function<int()>& scenario);

// Writes into `file` until its file system has no room left.
void fill_file_system(const std::filesystem::path& file);

// Keeps `result` in the folder `record`, created where missing, for a test
// that reads it back from another process with kept_result(). A result that
// was never kept reads as status -1 with a word on standard error.
void keep_result(const CommandResult& result, const std::filesystem::path& record);
CommandResult kept_result(const std::filesystem::path& record);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_FULL_DISK_HPP
