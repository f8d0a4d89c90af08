/*
 * Writes the status results as plain text to a stream that the caller supplies. The owned, shared,
 * node and finger printers leave the wording of a line to the helpers in detail and decide only
 * the order, while the health and swap printers compose their text here. Listings are walked once
 * and written line by line, with no text collected first. Text from warnings and settings is
 * escaped before it is written here. Nothing is kept between calls, and the stream's state is not
 * checked.
 */
#include <ostream>
#include <string>

#include "detail/escape.hpp"
#include "detail/listing_text.hpp"
#include "status/forms.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::status {
namespace {

void print_lines(std::ostream& out, const std::vector<std::string>& lines) {
  // The library's lines come escaped already, with backslashes kept.
  for (const std::string& line : lines)
    out << detail::escaped(line, detail::Backslash::kept) << '\n';
}

// Joins with single spaces: {3, 7} becomes "3 7". An empty list gives "none", so that its place in
// the health line is never blank.
std::string ids(const std::vector<std::int64_t>& fingers) {
  if (fingers.empty()) return "none";
  std::string text;
  for (const std::int64_t id : fingers) {
    if (!text.empty()) text += ' ';
    text += std::to_string(id);
  }
  return text;
}

std::string size_line(std::int64_t bytes) {
  return std::to_string(bytes) + " bytes (" + helpers::human_readable_file_size(bytes) + ")";
}

// Tests presence, not the number: a stored 0 is printed as a size, and only an absent value reads
// "not consulted".
std::string optional_size_line(const std::optional<std::int64_t>& bytes) {
  return bytes ? size_line(*bytes) : "not consulted";
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a rule is added. A value outside the cases falls through to an empty text.
std::string rule_text(const SwapAnswer& answer) {
  using accept_swicharoo::SwapRule;
  const accept_swicharoo::SwapDecision& decision = answer.decision;
  switch (decision.rule) {
    case SwapRule::storage_ceiling:
      return "storage ceiling: shared storage plus their file would exceed "
             "max_storage_space_other_mb";
    case SwapRule::largest_file:
      return "largest file: their file is larger than swicharoo_file_maxsize_kb";
    case SwapRule::accept_all_size:
      return "accept-all size: their file is at most swicharoo_minsize_accept_all";
    case SwapRule::grant_all:
      return "policy GRANT_ALL: every file within the limits is accepted";
    case SwapRule::at_most_twice_ours:
      return "policy MAX_DOUBLE: their file must be at most twice ours";
    case SwapRule::other_policy:
      return "policy other than GRANT_ALL and MAX_DOUBLE: accepted within the limits";
    case SwapRule::missing_setting:
      // Dereferenced without a test: a decision with this rule must carry the name of the setting.
      return "missing setting: " + detail::escaped(*decision.missing_setting) +
             " is missing or not a whole number";
  }
  return {};
}

// A needed size of ours takes precedence over decision.accepted, which is then not looked at. With
// our_size_needed at 500 the text ends in "at least 500 bytes", and neither "accept" nor "refuse"
// is printed.
std::string decision_text(const SwapAnswer& answer) {
  if (answer.our_size_needed) {
    return "depends on our file: accepted when it has at least " +
           std::to_string(*answer.our_size_needed) + " bytes";
  }
  return answer.decision.accepted ? "accept" : "refuse";
}

}  // namespace

// The count is printed before the walk, so item_count must be right before the first item is read.
void print_owned(std::ostream& out, OwnedData& owned) {
  out << detail::owned_count_line(owned.item_count) << '\n' << detail::kOwnedHeader << '\n';
  for (const database_query::OwnedItem& item : owned.items) {
    // The warning goes directly above the line of the item it concerns; the item is still listed.
    if (const std::optional<std::string> warning = detail::missing_file_line(item)) {
      out << *warning << '\n';
    }
    out << detail::owned_item_line(item) << '\n';
  }
  out << '\n';
}

void print_shared(std::ostream& out, const SharedSummary& shared) {
  print_lines(out, shared.warnings);
  out << detail::shared_summary_line(shared) << "\n\n";
}

void print_nodes(std::ostream& out, KnownNodes& nodes) {
  for (const std::string& line : detail::node_group_lines(nodes.groups)) out << line << '\n';
  for (const database_query::GoodNode& node : nodes.good_nodes) {
    out << detail::good_node_line(node) << '\n';
  }
}

void print_fingers(std::ostream& out, Listing<FingerRecord>& fingers, std::string_view name) {
  out << detail::kFingerHeader << '\n';
  for (const FingerRecord& finger : fingers) out << detail::finger_line(name, finger) << '\n';
}

// Returns the number of lacking items, so that the caller can act on it without reading the text.
// The total comes from item_count and not from the walk: 2 lacking items with an item_count of 5
// end in "2 of 5 items have fewer copies than wanted".
std::int64_t print_health(std::ostream& out, ReplicaHealth& health) {
  std::int64_t lacking = 0;
  for (const database_query::ItemHealth& item : health.items) {
    if (item.lacks_copies()) ++lacking;
    // The copy count and the "held by" list both come from current_fingers, so they agree. A file
    // size of 0 is still a size; only an absent one prints "missing".
    out << '[' << detail::value_text(item.name) << "] copies: " << item.current_fingers.size()
        << '/' << detail::value_text(item.wanted_fingers)
        << (item.lacks_copies() ? " LACKING" : " ok") << "  version " << item.highest_version
        << " held by: " << ids(item.current_fingers) << "  stale: " << ids(item.stale_fingers)
        << "  never answered: " << ids(item.unanswered_fingers) << "  file: "
        << (item.file_size ? helpers::human_readable_file_size(*item.file_size) : "missing")
        << '\n';
  }
  out << lacking << " of " << health.item_count << " items have fewer copies than wanted\n";
  return lacking;
}

void print_swap(std::ostream& out, const SwapAnswer& answer) {
  const accept_swicharoo::SwapDecision& decision = answer.decision;
  print_lines(out, answer.decision.warnings);
  // The policy has three outcomes, tested in this order: never read gives "not consulted", read
  // but absent gives "none", and otherwise the escaped text is shown. Testing policy_read first
  // keeps the first two apart.
  out << "Decision: " << decision_text(answer) << '\n'
      << "Rule: " << rule_text(answer) << '\n'
      << "Their file: " << size_line(answer.question.their_file_size) << '\n'
      << "Our file: "
      << (answer.question.my_file_size ? size_line(*answer.question.my_file_size) : "not given")
      << '\n'
      << "Shared storage now: " << optional_size_line(decision.shared_storage) << '\n'
      << "Storage ceiling (max_storage_space_other_mb): "
      << optional_size_line(decision.storage_ceiling) << '\n'
      << "Largest file (swicharoo_file_maxsize_kb): " << optional_size_line(decision.largest_file)
      << '\n'
      << "Accept-all size (swicharoo_minsize_accept_all): "
      << optional_size_line(decision.accept_all_size) << '\n'
      << "Policy (swicharoo_policy): "
      << (!decision.policy_read ? "not consulted"
          : decision.policy     ? detail::escaped(*decision.policy)
                                : "none")
      << '\n';
}

}  // namespace trelmovane::status
