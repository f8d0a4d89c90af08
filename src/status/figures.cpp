#include "status/figures.hpp"

#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::status {
namespace {

// Collects what the library writes to standard output while it exists.
class CapturedOutput {
 public:
  CapturedOutput() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput() { std::cout.rdbuf(previous_); }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream text(buffer_.str());
    for (std::string line; std::getline(text, line);) result.push_back(line);
    return result;
  }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

std::optional<std::int64_t> integer_of(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return std::nullopt;
}

// COUNT(*) always gives an integer.
std::int64_t count_of(const Value& value) { return integer_of(value).value_or(0); }

// Good nodes read by one statement: few enough that a page stays small, many
// enough that the statements cost little beside printing the lines.
constexpr std::int64_t kNodesPerPage = 1000;

}  // namespace

std::optional<std::int64_t> success_hundredths(const Value& tries_value, const Value& fails_value) {
  const std::optional<std::int64_t> tries = integer_of(tries_value);
  const std::optional<std::int64_t> fails = integer_of(fails_value);
  if (!tries || !fails || *tries <= 0 || *fails < 0 || *fails > *tries) return std::nullopt;
  // (tries - fails) / tries is at most 1, so the product cannot leave 128 bits
  // and the quotient fits in 64; the product of two 64-bit values can.
  __extension__ using Wide = __int128;
  return static_cast<std::int64_t>(Wide{10000} * (*tries - *fails) / *tries);
}

Health read_health() {
  Health health;
  health.items = database_query::get_replica_health();
  for (const database_query::ItemHealth& item : health.items) {
    if (item.lacks_copies()) ++health.lacking;
  }
  return health;
}

SharedSummary read_shared_summary() {
  SharedSummary summary;
  summary.count = count_of(database_connection::query_one("SELECT COUNT(*) FROM data_shared"));
  const CapturedOutput output;
  summary.size = node_folder::shared_storage_size();
  summary.warnings = output.lines();
  return summary;
}

NodeGroups read_node_groups() {
  NodeGroups groups;
  groups.good = count_of(database_connection::query_one(
      "SELECT COUNT(*) FROM node WHERE connection_tries > connection_fails AND "
      "connection_tries > 0"));
  groups.new_or_bad = database_connection::query_one(
      "SELECT COUNT (*) FROM node WHERE connection_tries = connection_fails AND "
      "connection_tries > 0");
  groups.never_connected =
      database_connection::query_one("SELECT COUNT (*) FROM node WHERE connection_tries = 0");
  return groups;
}

void for_each_good_node(const std::function<void(const GoodNode&)>& visit) {
  std::int64_t after = 0;
  for (;;) {
    const std::vector<Row> page = database_connection::query_all(
        "SELECT id, ip, port, connection_tries, connection_fails FROM node WHERE id > ? AND "
        "connection_tries > connection_fails AND connection_tries > 0 ORDER BY id LIMIT ?",
        {after, kNodesPerPage});
    for (const Row& row : page) visit({row[1], row[2], row[3], row[4]});
    if (static_cast<std::int64_t>(page.size()) < kNodesPerPage) return;
    // An INTEGER PRIMARY KEY column always holds an integer.
    after = std::get<std::int64_t>(page.back()[0]);
  }
}

std::optional<FingerListing> read_fingers(std::string_view name) {
  const std::optional<std::int64_t> dataid = database_query::get_link_dataid_by_name(name);
  if (!dataid) return std::nullopt;
  FingerListing listing;
  listing.name = std::string(name);
  for (Row& row : database_connection::query_all(
           "SELECT id, nodeid, data_version, connection_tries, connection_fails, "
           "last_connection_unixtime FROM finger WHERE dataid = ?",
           {*dataid})) {
    listing.fingers.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2]),
                               std::move(row[3]), std::move(row[4]), std::move(row[5])});
  }
  return listing;
}

StorageLimits read_storage_limits() {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = 1024 * 1024;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
  // The limits as the swap decision reports them: beyond 64 bits, the
  // largest (or smallest) 64-bit number.
  const auto bytes = [&](std::optional<std::int64_t> count, std::int64_t unit) {
    std::optional<std::int64_t> result;
    if (!count) return result;
    if (*count > kLargest / unit) return result = kLargest;
    if (*count < kSmallest / unit) return result = kSmallest;
    return result = *count * unit;
  };
  StorageLimits limits;
  const CapturedOutput output;
  limits.storage_ceiling =
      bytes(configuration::get_integer_setting("max_storage_space_other_mb"), kMiB);
  limits.largest_file =
      bytes(configuration::get_integer_setting("swicharoo_file_maxsize_kb"), kKiB);
  limits.accept_all_size = configuration::get_integer_setting("swicharoo_minsize_accept_all");
  limits.warnings = output.lines();
  return limits;
}

SwapAnswer read_swap_answer(const SwapQuestion& question) {
  SwapAnswer answer;
  answer.question = question;
  const CapturedOutput output;
  answer.decision = accept_swicharoo::decide_swicharoo(question.my_file_size.value_or(0),
                                                       question.their_file_size);
  if (!question.my_file_size &&
      answer.decision.rule == accept_swicharoo::SwapRule::at_most_twice_ours) {
    // Their file is at most twice ours exactly when ours is at least half of
    // theirs, rounded up.
    answer.our_size_needed = question.their_file_size / 2 + question.their_file_size % 2;
  }
  answer.warnings = output.lines();
  return answer;
}

}  // namespace trelmovane::status
