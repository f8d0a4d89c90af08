#include <ostream>
#include <string>
#include <variant>

#include "status/forms.hpp"
#include "status/shown.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::status {
namespace {

constexpr std::string_view kNoShare = "---";

// 3333 ⇒ "33.33", 10000 ⇒ "100.0", 1250 ⇒ "12.5"
std::string percent_with_decimals(std::int64_t hundredths) {
  const std::int64_t decimals = hundredths % 100;
  std::string text = std::to_string(hundredths / 100) + '.';
  if (decimals % 10 == 0) return text + std::to_string(decimals / 10);
  return text + static_cast<char>('0' + decimals / 10) + static_cast<char>('0' + decimals % 10);
}

std::string node_share(const database_query::GoodNode& node) {
  const std::optional<std::int64_t> share =
      success_hundredths(node.connection_tries, node.connection_fails);
  return share ? percent_with_decimals(*share) : std::string(kNoShare);
}

std::string finger_share(const FingerRecord& finger) {
  const std::optional<std::int64_t> share =
      success_hundredths(finger.connection_tries, finger.connection_fails);
  return share ? std::to_string(*share / 100) + '%' : std::string(kNoShare);
}

bool has_name_text(const Value& name) {
  return std::holds_alternative<std::string>(name) || std::holds_alternative<Bytes>(name);
}

void print_lines(std::ostream& out, const std::vector<std::string>& lines) {
  // The library's lines come escaped already, with backslashes kept.
  for (const std::string& line : lines) out << escaped(line, detail::Backslash::kept) << '\n';
}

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

std::string optional_size_line(const std::optional<std::int64_t>& bytes) {
  return bytes ? size_line(*bytes) : "not consulted";
}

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
      return "missing setting: " + escaped(*decision.missing_setting) +
             " is missing or not a whole number";
  }
  return {};
}

std::string decision_text(const SwapAnswer& answer) {
  if (answer.our_size_needed) {
    return "depends on our file: accepted when it has at least " +
           std::to_string(*answer.our_size_needed) + " bytes";
  }
  return answer.decision.accepted ? "accept" : "refuse";
}

}  // namespace

void print_owned(std::ostream& out, OwnedData& owned) {
  out << "Owned data: " << owned.item_count << '\n'
      << "<fingers> <Name>    <version>   <Original file/folder name>   <size> \n";
  for (const database_query::OwnedItem& item : owned.items) {
    if (!item.file_size && has_name_text(item.name)) {
      out << node_folder::kMissingFileWarning << ' '
          << node_folder::owned_data_file(shown(item.name)) << '\n';
    }
    out << item.fingers << '/' << shown(item.wanted_fingers) << " \t  [" << shown(item.name)
        << "]  \t" << shown(item.data_version) << " \t " << shown(item.originalfilename) << "  \t "
        << helpers::human_readable_file_size(item.file_size.value_or(0)) << '\n';
  }
  out << '\n';
}

void print_shared(std::ostream& out, const SharedSummary& shared) {
  print_lines(out, shared.warnings);
  out << "Number of shared data: " << shared.figures.item_count
      << "   Total size: " << helpers::human_readable_file_size(shared.figures.size) << "\n\n";
}

void print_nodes(std::ostream& out, KnownNodes& nodes) {
  out << "Good nodes: " << nodes.groups.good << "  (If any, they will be listed below)\n"
      << "New or bad nodes: " << nodes.groups.new_or_bad
      << "  (We have tried but never achieved a connection to these nodes)\n"
      << "Never connected to nodes: " << nodes.groups.never_connected
      << "  (Debug nodes, not yet checked out nodes...)\n\nGood nodes:\n";
  for (const database_query::GoodNode& node : nodes.good_nodes) {
    out << "Node: address=" << shown(node.ip) << ':' << shown(node.port)
        << " tries/fails: " << shown(node.connection_tries) << '/' << shown(node.connection_fails)
        << " [" << node_share(node) << "% success]\n";
  }
}

void print_fingers(std::ostream& out, Listing<FingerRecord>& fingers, std::string_view name) {
  out << "name id  nodeid  version   tries/fails [%]   <last successful finger connection>\n";
  const std::string shown_name = escaped(name);
  for (const FingerRecord& finger : fingers) {
    out << shown_name << " : " << shown(finger.id) << ' ' << shown(finger.nodeid) << ' '
        << shown(finger.data_version) << ' ' << shown(finger.connection_tries) << '/'
        << shown(finger.connection_fails) << ' ' << finger_share(finger) << ' '
        << shown(finger.last_connection_unixtime) << '\n';
  }
}

std::int64_t print_health(std::ostream& out, ReplicaHealth& health) {
  std::int64_t lacking = 0;
  for (const database_query::ItemHealth& item : health.items) {
    if (item.lacks_copies()) ++lacking;
    out << '[' << shown(item.name) << "] copies: " << item.current_fingers.size() << '/'
        << shown(item.wanted_fingers) << (item.lacks_copies() ? " LACKING" : " ok") << "  version "
        << item.highest_version << " held by: " << ids(item.current_fingers)
        << "  stale: " << ids(item.stale_fingers)
        << "  never answered: " << ids(item.unanswered_fingers) << "  file: "
        << (item.file_size ? helpers::human_readable_file_size(*item.file_size) : "missing")
        << '\n';
  }
  out << lacking << " of " << health.item_count << " items have fewer copies than wanted\n";
  return lacking;
}

void print_swap(std::ostream& out, const SwapAnswer& answer) {
  const accept_swicharoo::SwapDecision& decision = answer.decision;
  print_lines(out, answer.warnings);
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
          : decision.policy     ? escaped(*decision.policy)
                                : "none")
      << '\n';
}

}  // namespace trelmovane::status
