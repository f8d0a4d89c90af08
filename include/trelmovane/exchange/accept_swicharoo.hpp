// Storage accounting, the swicharoo (storage swap) acceptance policy and the
// choice of an owned data item to offer in a swap.
//
// The node keeps its own encrypted data in data/local/<data name>.aes (owned
// storage) and the files other nodes asked it to keep elsewhere below data/
// (shared storage), data/ being relative to the working directory. Nothing is
// kept between calls: every call walks the disk and reads the settings as they
// are now.
// Sizes are bytes, as 64-bit integers.
// Every operation has two forms: one whose first parameter is the Node whose
// settings and folders it uses (node.hpp), and one without, on the default
// node.
#ifndef TRELMOVANE_EXCHANGE_ACCEPT_SWICHAROO_HPP
#define TRELMOVANE_EXCHANGE_ACCEPT_SWICHAROO_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelmovane/node.hpp"

namespace trelmovane::accept_swicharoo {

// --- Storage accounting ---------------------------------------------------------
// The storage walk of node_folder.hpp, where its rules are given: what it
// counts as owned and shared, what it prints and throws, and the total that
// reads node_folder::kStorageSizeTooLarge when the sizes do not fit in 64
// bits.

// The size of the file "data/local/<name>.aes" (symbolic links followed) of
// the owned data item `dataid`, below the working directory. Returns 0
// silently when no owned item has that id; returns 0 and prints "#Warning:
// database contains missing file: data/local/<name>.aes" when that path is not
// a file whose size can be taken (node_folder::owned_data_file_size_or_warn).
// A node database is required (see database_query.hpp).
std::int64_t get_owned_file_size(std::int64_t dataid);
std::int64_t get_owned_file_size(const Node& node, std::int64_t dataid);

// --- Swap acceptance policy ------------------------------------------------------
// Settings read at every call, as integers (a text setting holding a whole
// number counts as that number):
//   max_storage_space_other_mb    ceiling of shared storage, in MiB
//   swicharoo_file_maxsize_kb     largest offered file accepted, in KiB
//   swicharoo_minsize_accept_all  offered files up to this many bytes are
//                                 accepted without the policy comparison
// and the text swicharoo_policy: "GRANT_ALL", "MAX_DOUBLE" (their file at most
// twice ours), anything else or nothing (accept), compared case-sensitively.
//
// The settings lookup gives none for a missing setting and for a stored 0.
// No limit can be computed from none, so a missing (or zero, or non-numeric)
// numeric setting refuses the swap: the check that needs it fails.
// Limits and sums that would exceed the 64-bit range saturate instead of
// wrapping around.

// True when shared storage plus `their_file_size` is at most
// max_storage_space_other_mb × 1024 × 1024 bytes. False when that setting is
// missing (the data folder is then not walked), and when shared storage is
// too large to count (node_folder::kStorageSizeTooLarge): its true size is
// unknown, so no ceiling can be shown to hold.
bool storage_space_enough_for_swicharoo(std::int64_t their_file_size);
bool storage_space_enough_for_swicharoo(const Node& node, std::int64_t their_file_size);

// True when `their_file_size` is at most swicharoo_minsize_accept_all, else
// whether swicharoo_policy is "GRANT_ALL" (looked up only then). False when
// swicharoo_minsize_accept_all is missing.
bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size);
bool auto_accept_small_file_for_swicharoo(const Node& node, std::int64_t their_file_size);

// Which check of the swap decision decided it.
enum class SwapRule {
  storage_ceiling,     // refused: shared storage plus their file exceeds the ceiling
  largest_file,        // refused: their file exceeds the largest file accepted
  accept_all_size,     // accepted: their file is at most the accept-all size
  grant_all,           // accepted: the policy is "GRANT_ALL"
  at_most_twice_ours,  // policy "MAX_DOUBLE": accepted when their file is at
                       // most twice ours, else refused
  other_policy,        // accepted: any other policy, or none
  missing_setting,     // refused: a numeric setting that a check needs is missing
};

// A swap decision with its reasons: the rule that decided and every number
// the decision compared. A figure that the decision did not need is none:
// the checks stop at the first that decides, so the settings of later checks
// are not read (nor, without a storage ceiling, is the data folder walked).
// Limits are in bytes; a limit beyond the 64-bit range reads as the largest
// 64-bit number (the comparison itself is exact).
struct SwapDecision {
  bool accepted = false;
  SwapRule rule = SwapRule::missing_setting;
  // The setting that was missing or not a whole number, for missing_setting.
  std::optional<std::string> missing_setting;
  std::int64_t my_file_size = 0;
  std::int64_t their_file_size = 0;
  std::optional<std::int64_t> shared_storage;   // shared storage now
  std::optional<std::int64_t> storage_ceiling;  // max_storage_space_other_mb in bytes
  std::optional<std::int64_t> largest_file;     // swicharoo_file_maxsize_kb in bytes
  std::optional<std::int64_t> accept_all_size;  // swicharoo_minsize_accept_all
  // swicharoo_policy as read, once read; none when read and missing or not
  // text. Meaningful only from policy_read.
  std::optional<std::string> policy;
  bool policy_read = false;
  // The warnings of the settings lookup and the storage walk met on the way,
  // as printed, in order: "#WARNING, could not find information in config
  // file, uses default value[ none ], entry missing= swicharoo_policy".
  std::vector<std::string> warnings;
};

// The swap decision for our file of `my_file_size` bytes against theirs of
// `their_file_size` bytes, with its reasons, as do_accept_swicharoo takes it
// (the same checks in the same order, the same settings read, the same
// console warnings, printed as they are met and kept in `warnings`),
// logging nothing.
SwapDecision decide_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size);
SwapDecision decide_swicharoo(const Node& node, std::int64_t my_file_size,
                              std::int64_t their_file_size);

// The limits of the swap decision, in bytes, as a monitor shows them.
struct SwapLimits {
  std::optional<std::int64_t> storage_ceiling;  // max_storage_space_other_mb in bytes
  std::optional<std::int64_t> largest_file;     // swicharoo_file_maxsize_kb in bytes
  std::optional<std::int64_t> accept_all_size;  // swicharoo_minsize_accept_all
  // The settings lookup's warnings, as printed, in order.
  std::vector<std::string> warnings;
};

// The three numeric swap settings, read as the decision reads them (a
// missing one prints the settings lookup's warning, which `warnings` keeps) and converted as it
// converts them (beyond the 64-bit range, the largest 64-bit number). A limit
// is none when its setting cannot be used: missing, 0, not a whole number, or
// negative, since no file has a negative size (the decision then refuses
// every file against a negative ceiling or largest file, and accepts none
// without the policy against a negative accept-all size). Reads all three,
// walks nothing. DatabaseError for database failures.
SwapLimits get_swap_limits();
SwapLimits get_swap_limits(const Node& node);

// Whether to accept a swap in which the other node keeps our file of
// `my_file_size` bytes and this node keeps theirs of `their_file_size` bytes.
// The first check that decides ends it:
//  1. shared storage would exceed its ceiling: refuse, logging
//     "Listener: Swicharoo denied because we are full";
//  2. their file is larger than swicharoo_file_maxsize_kb × 1024: refuse,
//     logging "Listener: Swicharoo denied because their file is too big";
//  3. automatic acceptance holds (see above): accept;
//  4. policy "MAX_DOUBLE": accept when their file is at most twice ours, else
//     refuse, logging "Listener: Swicharoo denied because their file is more
//     than twice ours";
//  5. any other policy: accept.
// A missing numeric setting refuses at the check that needs it, logging
// "Listener: Swicharoo denied because setting <name> is missing or not a
// whole number". Refusals are logged at information level on spdlog's default
// logger, and only when `logging` is true; acceptances log nothing. The
// decision is decide_swicharoo's.
bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size,
                         bool logging = true);
bool do_accept_swicharoo(const Node& node, std::int64_t my_file_size, std::int64_t their_file_size,
                         bool logging = true);

// --- Swap candidate selection ----------------------------------------------------

// The id of an owned data item to offer a node (key `other_rsa_pub_key`) in
// exchange for its file of `other_file_size` bytes, or 0 when none is found.
// Makes 49 independent draws of a random owned item (each item equally
// likely, as the draws of database_query.hpp); a draw yields the item
// when the other node holds no finger on it, it has fewer fingers (at its
// highest finger version) than it wants, and do_accept_swicharoo(size of its
// file, other_file_size, logging off) accepts. The item's file is
// "data/local/<name>.aes" below the program directory
// (node_folder::owned_data_file_size_in_program_directory).
// Returns 0 at once when there is no owned data. `other_name` is not used.
// The policy's settings and shared storage are the same for every draw of
// one call: they are read, and the data folder walked, once at most, when
// the first draw reaches the policy (not at all when none does), and the
// outcome is the one do_accept_swicharoo would give with them at every draw.
// Throws std::filesystem::filesystem_error when a drawn item's file is missing
// or its size cannot be taken, and NotFoundError when the item has no name;
// database failures as in database_query.hpp. Writes nothing.
std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view other_name);
std::int64_t get_valid_dataid_needing_finger_for_swicharoo(const Node& node,
                                                           std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view other_name);

}  // namespace trelmovane::accept_swicharoo

#endif  // TRELMOVANE_EXCHANGE_ACCEPT_SWICHAROO_HPP
