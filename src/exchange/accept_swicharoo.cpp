#include "trelmovane/exchange/accept_swicharoo.hpp"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "detail/wide.hpp"
#include "exchange/storage_walk.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/locator.hpp"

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

bool policy_is(std::string_view policy) {
  const configuration::SettingValue value = configuration::get_configuration_value(kPolicy);
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && *text == policy;
}

// None when max_storage_space_other_mb is missing.
std::optional<bool> space_enough(std::int64_t their_file_size) {
  const std::optional<std::int64_t> megabytes = configuration::get_integer_setting(kMaxStorage);
  if (!megabytes) return std::nullopt;
  return Wide{get_shared_files_size()} + their_file_size <= Wide{*megabytes} * kMiB;
}

// None when swicharoo_minsize_accept_all is missing.
std::optional<bool> small_or_granted(std::int64_t their_file_size) {
  const std::optional<std::int64_t> accept_all_size =
      configuration::get_integer_setting(kAcceptAllSize);
  if (!accept_all_size) return std::nullopt;
  return their_file_size <= *accept_all_size || policy_is("GRANT_ALL");
}

bool refuse(bool logging, std::string_view reason) {
  if (logging) spdlog::info("Listener: Swicharoo denied because {}", reason);
  return false;
}

bool refuse_for_missing(bool logging, std::string_view setting) {
  if (logging) {
    spdlog::info("Listener: Swicharoo denied because setting {} is missing or not a whole number",
                 setting);
  }
  return false;
}

constexpr int kDraws = 49;
constexpr std::string_view kDrawOwnedItem =
    "SELECT id, name FROM data_owned ORDER BY RANDOM() LIMIT 1;";

bool wants_more_fingers(std::int64_t dataid) {
  const std::int64_t fingers = database_query::get_number_of_fingers(dataid);
  const std::optional<std::int64_t> wanted = database_query::get_wanted_fingers(dataid);
  return wanted && *wanted > fingers;
}

// The size of the owned item's file below the program directory; its absence
// is an error for the caller.
std::int64_t owned_file_size_for_swap(std::int64_t dataid, const Value& name) {
  const std::optional<std::string> text = detail::text_of(name);
  if (!text) {
    throw NotFoundError("owned data item " + std::to_string(dataid) +
                        " has no name, so it has no data file");
  }
  const std::filesystem::path path = locator::create_path("data/local/") + *text + ".aes";
  return static_cast<std::int64_t>(std::filesystem::file_size(path));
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
  explicit OfferPolicy(std::int64_t their_file_size) : their_file_size_(their_file_size) {}

  bool accepts(std::int64_t my_file_size) {
    if (outcome_ == Outcome::unsettled) outcome_ = settle();
    if (outcome_ == Outcome::at_most_twice_ours) {
      return Wide{their_file_size_} <= Wide{my_file_size} * 2;
    }
    return outcome_ == Outcome::accept;
  }

 private:
  enum class Outcome { unsettled, refuse, accept, at_most_twice_ours };

  Outcome settle() const {
    const std::optional<bool> space = space_enough(their_file_size_);
    if (!space || !*space) return Outcome::refuse;

    const std::optional<std::int64_t> max_kilobytes =
        configuration::get_integer_setting(kMaxFileSize);
    if (!max_kilobytes || their_file_size_ > Wide{*max_kilobytes} * kKiB) return Outcome::refuse;

    const std::optional<std::int64_t> accept_all_size =
        configuration::get_integer_setting(kAcceptAllSize);
    if (!accept_all_size) return Outcome::refuse;
    if (their_file_size_ <= *accept_all_size) return Outcome::accept;

    // "GRANT_ALL", an unknown policy and none accept alike.
    const configuration::SettingValue policy = configuration::get_configuration_value(kPolicy);
    const auto* name = std::get_if<std::string>(&policy);
    if (name != nullptr && *name == "MAX_DOUBLE") return Outcome::at_most_twice_ours;
    return Outcome::accept;
  }

  std::int64_t their_file_size_;
  Outcome outcome_ = Outcome::unsettled;
};

}  // namespace

std::int64_t get_shared_files_size() { return detail::storage_size(detail::Storage::shared); }

std::int64_t get_owned_files_size() { return detail::storage_size(detail::Storage::owned); }

std::int64_t get_owned_file_size(std::int64_t dataid) {
  const database_query::LinkNames item = database_query::get_link_data_by_dataid(dataid);
  if (!item.name) return 0;
  return detail::owned_data_file_size(*item.name);
}

bool storage_space_enough_for_swicharoo(std::int64_t their_file_size) {
  return space_enough(their_file_size).value_or(false);
}

bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size) {
  return small_or_granted(their_file_size).value_or(false);
}

bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size, bool logging) {
  const std::optional<bool> space = space_enough(their_file_size);
  if (!space) return refuse_for_missing(logging, kMaxStorage);
  if (!*space) return refuse(logging, "we are full");

  const std::optional<std::int64_t> max_kilobytes =
      configuration::get_integer_setting(kMaxFileSize);
  if (!max_kilobytes) return refuse_for_missing(logging, kMaxFileSize);
  if (their_file_size > Wide{*max_kilobytes} * kKiB) {
    return refuse(logging, "their file is too big");
  }

  const std::optional<bool> automatic = small_or_granted(their_file_size);
  if (!automatic) return refuse_for_missing(logging, kAcceptAllSize);
  if (*automatic) return true;

  if (policy_is("MAX_DOUBLE") && their_file_size > Wide{my_file_size} * 2) {
    return refuse(logging, "their file is more than twice ours");
  }
  return true;
}

std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view /*other_name*/) {
  const std::int64_t other_node = database_query::get_nodeid("", 0, other_rsa_pub_key);
  OfferPolicy policy(other_file_size);
  for (int draw = 1; draw <= kDraws; ++draw) {
    const std::vector<Row> drawn = database_connection::query_all(kDrawOwnedItem);
    if (drawn.empty()) return 0;
    const Row& item = drawn.front();
    const std::int64_t dataid = detail::integer_of(item.at(0)).value_or(0);
    if (database_query::get_finger(dataid, other_node) != 0) continue;
    if (!wants_more_fingers(dataid)) continue;
    const std::int64_t my_file_size = owned_file_size_for_swap(dataid, item.at(1));
    if (policy.accepts(my_file_size)) return dataid;
  }
  return 0;
}

}  // namespace trelmovane::accept_swicharoo
