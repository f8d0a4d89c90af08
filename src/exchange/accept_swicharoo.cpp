#include "trelmovane/exchange/accept_swicharoo.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "detail/console.hpp"
#include "detail/warnings.hpp"
#include "detail/wide.hpp"
#include "store/random_draw.hpp"
#include "store/settings.hpp"
#include "store/transaction.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::accept_swicharoo {
namespace {

// --- Policy -------------------------------------------------------------------------

constexpr std::string_view kMaxStorage = "max_storage_space_other_mb";
constexpr std::string_view kMaxFileSize = "swicharoo_file_maxsize_kb";
constexpr std::string_view kAcceptAllSize = "swicharoo_minsize_accept_all";
constexpr std::string_view kPolicy = "swicharoo_policy";

// Limits and sums are compared exactly: their_file_size comes from another
// node, and a 64-bit sum that wrapped around would let any file fit.
using detail::Wide;
constexpr Wide kKiB = 1024;
constexpr Wide kMiB = 1024 * 1024;

// The policy's four settings, read together on one connection in one short
// read transaction, and each interpreted (with its warning) only when a
// decision comes to it, as when each was read on its own. The walk of the
// data folder that a decision makes comes after the read, outside of it, so
// that writers never wait for the walk.
class PolicySettings {
 public:
  // Reads them on `connection`, which is in no transaction.
  explicit PolicySettings(database_connection::Connection& connection) {
    const detail::Transaction read(connection, detail::Transaction::Kind::read);
    for (std::string_view name : kNames)
      stored_.push_back(detail::read_stored_setting(connection, name));
  }

  // Reads them on a connection of their own; a node without a database file
  // has none of them, and no warning is printed for them.
  static PolicySettings read(const Node& node) {
    if (!database_connection::database_exists(node)) return PolicySettings();
    database_connection::Connection connection = database_connection::open_node_database(node);
    return PolicySettings(connection);
  }

  // As configuration::get_integer_setting(name).
  std::optional<std::int64_t> integer(std::string_view name) const {
    return detail::integer_setting(stored(name));
  }

  // As configuration::get_configuration_value(name).
  configuration::SettingValue value(std::string_view name) const {
    return detail::setting_value(stored(name));
  }

 private:
  static constexpr std::array<std::string_view, 4> kNames = {kMaxStorage, kMaxFileSize,
                                                             kAcceptAllSize, kPolicy};

  PolicySettings() {
    for (std::string_view name : kNames) stored_.push_back(detail::setting_without_database(name));
  }

  const detail::StoredSetting& stored(std::string_view name) const {
    return *std::find_if(stored_.begin(), stored_.end(), [&](const detail::StoredSetting& setting) {
      return setting.name == name;
    });
  }

  std::vector<detail::StoredSetting> stored_;
};

// Reads swicharoo_policy into the decision and tells whether it is `policy`.
bool policy_is(const PolicySettings& settings, std::string_view policy,
               SwapDecision* decision = nullptr) {
  const configuration::SettingValue value = settings.value(kPolicy);
  const auto* text = std::get_if<std::string>(&value);
  if (decision != nullptr && !decision->policy_read) {
    decision->policy_read = true;
    if (text != nullptr) decision->policy = *text;
  }
  return text != nullptr && *text == policy;
}

// A limit as reported: exact within the 64-bit range, else its largest value.
std::int64_t reported(Wide limit) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
  if (limit > Wide{kLargest}) return kLargest;
  if (limit < Wide{kSmallest}) return kSmallest;
  return limit.low_64_bits();
}

// None when max_storage_space_other_mb is missing.
std::optional<bool> space_enough(const Node& node, const PolicySettings& settings,
                                 std::int64_t their_file_size, SwapDecision* decision = nullptr) {
  const std::optional<std::int64_t> megabytes = settings.integer(kMaxStorage);
  if (!megabytes) return std::nullopt;
  const std::int64_t shared = node_folder::shared_storage_size(node);
  const Wide ceiling = Wide{*megabytes} * kMiB;
  if (decision != nullptr) {
    decision->shared_storage = shared;
    decision->storage_ceiling = reported(ceiling);
  }
  return shared != node_folder::kStorageSizeTooLarge && Wide{shared} + their_file_size <= ceiling;
}

// None when swicharoo_minsize_accept_all is missing.
std::optional<bool> small_or_granted(const PolicySettings& settings, std::int64_t their_file_size,
                                     SwapDecision* decision = nullptr) {
  const std::optional<std::int64_t> accept_all_size = settings.integer(kAcceptAllSize);
  if (!accept_all_size) return std::nullopt;
  if (decision != nullptr) decision->accept_all_size = *accept_all_size;
  return their_file_size <= *accept_all_size || policy_is(settings, "GRANT_ALL", decision);
}

SwapDecision& decided(SwapDecision& decision, bool accepted, SwapRule rule) {
  decision.accepted = accepted;
  decision.rule = rule;
  return decision;
}

SwapDecision& missing(SwapDecision& decision, std::string_view setting) {
  decision.missing_setting = std::string(setting);
  return decided(decision, false, SwapRule::missing_setting);
}

constexpr int kDraws = 49;
constexpr detail::DrawStatements kOwnedItemDraw{
    "SELECT (SELECT MIN(id) FROM data_owned), (SELECT MAX(id) FROM data_owned)",
    "SELECT id, name FROM data_owned WHERE id = ?",
    "SELECT id, name FROM data_owned ORDER BY RANDOM() LIMIT 1;",
    "SELECT id FROM data_owned LIMIT ?"};

bool wants_more_fingers(const Node& node, std::int64_t dataid) {
  const std::int64_t fingers = database_query::get_number_of_fingers(node, dataid);
  const std::optional<std::int64_t> wanted = database_query::get_wanted_fingers(node, dataid);
  return wanted && *wanted > fingers;
}

// The size of the owned item's file below the program directory; its absence
// is an error for the caller.
std::int64_t owned_file_size_for_swap(const Node& node, std::int64_t dataid, const Value& name) {
  const std::optional<std::string> text = detail::text_of(name);
  if (!text) {
    throw NotFoundError("owned data item " + std::to_string(dataid) +
                        " has no name, so it has no data file");
  }
  return node_folder::owned_data_file_size_in_program_directory(node, *text);
}

// do_accept_swicharoo(my_file_size, their_file_size, logging off) for one
// offered file against any number of our files. Within one swap candidate
// selection the settings and shared storage are taken as they are at its
// first decision, so only the size of our file can change the outcome: the
// checks that do not depend on it run once, at the first decision asked and
// in do_accept_swicharoo's order, reading each setting once at most and
// walking the data folder once at most.
class OfferPolicy {
 public:
  OfferPolicy(const Node& node, std::int64_t their_file_size)
      : node_(node), their_file_size_(their_file_size) {}

  // Reads the settings on `connection` at the first decision.
  bool accepts(database_connection::Connection& connection, std::int64_t my_file_size) {
    if (outcome_ == Outcome::unsettled) outcome_ = settle(PolicySettings(connection));
    if (outcome_ == Outcome::at_most_twice_ours) {
      return Wide{their_file_size_} <= Wide{my_file_size} * 2;
    }
    return outcome_ == Outcome::accept;
  }

 private:
  enum class Outcome { unsettled, refuse, accept, at_most_twice_ours };

  Outcome settle(const PolicySettings& settings) const {
    const std::optional<bool> space = space_enough(node_, settings, their_file_size_);
    if (!space || !*space) return Outcome::refuse;

    const std::optional<std::int64_t> max_kilobytes = settings.integer(kMaxFileSize);
    if (!max_kilobytes || their_file_size_ > Wide{*max_kilobytes} * kKiB) return Outcome::refuse;

    const std::optional<std::int64_t> accept_all_size = settings.integer(kAcceptAllSize);
    if (!accept_all_size) return Outcome::refuse;
    if (their_file_size_ <= *accept_all_size) return Outcome::accept;

    // "GRANT_ALL", an unknown policy and none accept alike.
    const configuration::SettingValue policy = settings.value(kPolicy);
    const auto* name = std::get_if<std::string>(&policy);
    if (name != nullptr && *name == "MAX_DOUBLE") return Outcome::at_most_twice_ours;
    return Outcome::accept;
  }

  const Node& node_;
  std::int64_t their_file_size_;
  Outcome outcome_ = Outcome::unsettled;
};

}  // namespace

std::int64_t get_owned_file_size(const Node& node, std::int64_t dataid) {
  const database_query::LinkNames item = database_query::get_link_data_by_dataid(node, dataid);
  if (!item.name) return 0;
  return node_folder::owned_data_file_size_or_warn(node, *item.name);
}

std::int64_t get_owned_file_size(std::int64_t dataid) {
  return get_owned_file_size(default_node(), dataid);
}

bool storage_space_enough_for_swicharoo(const Node& node, std::int64_t their_file_size) {
  return space_enough(node, PolicySettings::read(node), their_file_size).value_or(false);
}

bool storage_space_enough_for_swicharoo(std::int64_t their_file_size) {
  return storage_space_enough_for_swicharoo(default_node(), their_file_size);
}

bool auto_accept_small_file_for_swicharoo(const Node& node, std::int64_t their_file_size) {
  return small_or_granted(PolicySettings::read(node), their_file_size).value_or(false);
}

bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size) {
  return auto_accept_small_file_for_swicharoo(default_node(), their_file_size);
}

namespace {

SwapDecision decision_of(const Node& node, std::int64_t my_file_size,
                         std::int64_t their_file_size) {
  SwapDecision decision;
  decision.my_file_size = my_file_size;
  decision.their_file_size = their_file_size;

  const PolicySettings settings = PolicySettings::read(node);
  const std::optional<bool> space = space_enough(node, settings, their_file_size, &decision);
  if (!space) return missing(decision, kMaxStorage);
  if (!*space) return decided(decision, false, SwapRule::storage_ceiling);

  const std::optional<std::int64_t> max_kilobytes = settings.integer(kMaxFileSize);
  if (!max_kilobytes) return missing(decision, kMaxFileSize);
  const Wide largest_file = Wide{*max_kilobytes} * kKiB;
  decision.largest_file = reported(largest_file);
  if (their_file_size > largest_file) return decided(decision, false, SwapRule::largest_file);

  const std::optional<bool> automatic = small_or_granted(settings, their_file_size, &decision);
  if (!automatic) return missing(decision, kAcceptAllSize);
  if (*automatic) {
    const bool small = their_file_size <= *decision.accept_all_size;
    return decided(decision, true, small ? SwapRule::accept_all_size : SwapRule::grant_all);
  }

  if (policy_is(settings, "MAX_DOUBLE")) {
    return decided(decision, their_file_size <= Wide{my_file_size} * 2,
                   SwapRule::at_most_twice_ours);
  }
  return decided(decision, true, SwapRule::other_policy);
}

}  // namespace

SwapDecision decide_swicharoo(const Node& node, std::int64_t my_file_size,
                              std::int64_t their_file_size) {
  detail::WarningRecord warnings;
  SwapDecision decision = decision_of(node, my_file_size, their_file_size);
  decision.warnings = warnings.take();
  return decision;
}

SwapDecision decide_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size) {
  return decide_swicharoo(default_node(), my_file_size, their_file_size);
}

SwapLimits get_swap_limits(const Node& node) {
  // A size below 0 is no size: such a setting cannot be used.
  const PolicySettings settings = PolicySettings::read(node);
  const auto limit = [&settings](std::string_view setting, Wide unit) {
    std::optional<std::int64_t> bytes;
    const std::optional<std::int64_t> count = settings.integer(setting);
    if (count && *count > 0) bytes = reported(Wide{*count} * unit);
    return bytes;
  };
  detail::WarningRecord warnings;
  SwapLimits limits;
  limits.storage_ceiling = limit(kMaxStorage, kMiB);
  limits.largest_file = limit(kMaxFileSize, kKiB);
  limits.accept_all_size = limit(kAcceptAllSize, 1);
  limits.warnings = warnings.take();
  return limits;
}

SwapLimits get_swap_limits() { return get_swap_limits(default_node()); }

bool do_accept_swicharoo(const Node& node, std::int64_t my_file_size, std::int64_t their_file_size,
                         bool logging) {
  const SwapDecision decision = decide_swicharoo(node, my_file_size, their_file_size);
  if (decision.accepted || !logging) return decision.accepted;
  switch (decision.rule) {
    case SwapRule::storage_ceiling:
      detail::log_info("Listener: Swicharoo denied because we are full");
      break;
    case SwapRule::largest_file:
      detail::log_info("Listener: Swicharoo denied because their file is too big");
      break;
    case SwapRule::at_most_twice_ours:
      detail::log_info("Listener: Swicharoo denied because their file is more than twice ours");
      break;
    case SwapRule::missing_setting:
      detail::log_info("Listener: Swicharoo denied because setting " + *decision.missing_setting +
                       " is missing or not a whole number");
      break;
    case SwapRule::accept_all_size:
    case SwapRule::grant_all:
    case SwapRule::other_policy:
      break;  // these rules only accept
  }
  return false;
}

bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size, bool logging) {
  return do_accept_swicharoo(default_node(), my_file_size, their_file_size, logging);
}

std::int64_t get_valid_dataid_needing_finger_for_swicharoo(const Node& node,
                                                           std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view /*other_name*/) {
  const std::int64_t other_node = database_query::get_nodeid(node, "", 0, other_rsa_pub_key);
  OfferPolicy policy(node, other_file_size);
  // One connection for the draws and the policy's settings. Each draw reads
  // in a transaction of its own, ended before the item is examined: the
  // checks and the walk of the data folder hold no lock.
  database_connection::Connection connection = database_connection::open_node_database(node);
  for (int draw = 1; draw <= kDraws; ++draw) {
    std::optional<Row> drawn;
    {
      const detail::Transaction read(connection, detail::Transaction::Kind::read);
      drawn = detail::draw_row(connection, kOwnedItemDraw);
    }
    if (!drawn) return 0;
    const Row& item = *drawn;
    const std::int64_t dataid = detail::integer_of(item.at(0)).value_or(0);
    if (database_query::get_finger(node, dataid, other_node) != 0) continue;
    if (!wants_more_fingers(node, dataid)) continue;
    const std::int64_t my_file_size = owned_file_size_for_swap(node, dataid, item.at(1));
    if (policy.accepts(connection, my_file_size)) return dataid;
  }
  return 0;
}

std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view other_name) {
  return get_valid_dataid_needing_finger_for_swicharoo(default_node(), other_file_size,
                                                       other_rsa_pub_key, other_name);
}

}  // namespace trelmovane::accept_swicharoo
