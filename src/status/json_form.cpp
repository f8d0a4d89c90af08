#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <variant>

#include "detail/listing_text.hpp"
#include "status/forms.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::status {
namespace {

using nlohmann::json;

// A column's value as the database gives it: null, a number or a text (a
// blob as the text of its bytes).
json value_json(const Value& value) {
  struct Visitor {
    json operator()(std::monostate) const { return nullptr; }
    json operator()(std::int64_t number) const { return number; }
    json operator()(double number) const { return number; }
    json operator()(const std::string& text) const { return text; }
    json operator()(const Bytes& bytes) const { return std::string(bytes.begin(), bytes.end()); }
  };
  return std::visit(Visitor{}, value);
}

json optional_json(const std::optional<std::int64_t>& number) {
  return number ? json(*number) : json(nullptr);
}

// A size in bytes and beside it its size text: "size": 1536,
// "size_text": "1.5 KiloBytes"; both null for none.
void put_size(json& object, const std::string& key, const std::optional<std::int64_t>& bytes) {
  object[key] = optional_json(bytes);
  object[key + "_text"] = bytes ? json(helpers::human_readable_file_size(*bytes)) : json(nullptr);
}

json share_json(const Value& tries, const Value& fails) {
  const std::optional<std::int64_t> hundredths = detail::success_hundredths(tries, fails);
  return hundredths ? json(static_cast<double>(*hundredths) / 100) : json(nullptr);
}

json owned_json(const database_query::OwnedItem& item) {
  json object = {{"id", item.id},
                 {"name", value_json(item.name)},
                 {"originalfilename", value_json(item.originalfilename)},
                 {"data_version", value_json(item.data_version)},
                 {"wanted_fingers", value_json(item.wanted_fingers)},
                 {"fingers", item.fingers}};
  put_size(object, "size", item.file_size);
  object["file_exists"] = item.file_size.has_value();
  return object;
}

json good_node_json(const database_query::GoodNode& node) {
  return {{"ip", value_json(node.ip)},
          {"port", value_json(node.port)},
          {"tries", value_json(node.connection_tries)},
          {"fails", value_json(node.connection_fails)},
          {"success_percent", share_json(node.connection_tries, node.connection_fails)}};
}

json finger_json(const FingerRecord& finger) {
  const std::optional<std::int64_t> hundredths =
      detail::success_hundredths(finger.connection_tries, finger.connection_fails);
  return {{"id", value_json(finger.id)},
          {"nodeid", value_json(finger.nodeid)},
          {"data_version", value_json(finger.data_version)},
          {"tries", value_json(finger.connection_tries)},
          {"fails", value_json(finger.connection_fails)},
          {"success_percent", hundredths ? json(*hundredths / 100) : json(nullptr)},
          {"last_connection", value_json(finger.last_connection_unixtime)}};
}

json health_json(const database_query::ItemHealth& item) {
  json object = {{"id", item.id},
                 {"name", value_json(item.name)},
                 {"data_version", value_json(item.data_version)},
                 {"wanted_fingers", value_json(item.wanted_fingers)},
                 {"highest_version", item.highest_version},
                 {"copies", item.current_fingers.size()},
                 {"lacks_copies", item.lacks_copies()},
                 {"current_fingers", item.current_fingers},
                 {"stale_fingers", item.stale_fingers},
                 {"unanswered_fingers", item.unanswered_fingers},
                 {"file_exists", item.file_size.has_value()}};
  put_size(object, "file_size", item.file_size);
  return object;
}

std::string rule_name(accept_swicharoo::SwapRule rule) {
  using accept_swicharoo::SwapRule;
  switch (rule) {
    case SwapRule::storage_ceiling:
      return "storage_ceiling";
    case SwapRule::largest_file:
      return "largest_file";
    case SwapRule::accept_all_size:
      return "accept_all_size";
    case SwapRule::grant_all:
      return "grant_all";
    case SwapRule::at_most_twice_ours:
      return "at_most_twice_ours";
    case SwapRule::other_policy:
      return "other_policy";
    case SwapRule::missing_setting:
      return "missing_setting";
  }
  return {};
}

// `text` of a JSON document with DEL and the C1 controls (U+0080 to U+009F)
// written as \u escapes: the JSON writer escapes only the C0 controls, and a
// terminal takes these as commands too (U+009B starts one, as ESC [ does).
// Outside strings a document holds only ASCII that is none of these, so the
// whole text can be passed over.
std::string with_controls_escaped(const std::string& text) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool del = byte == 0x7f;
    const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (!del && !c1) {
      out += text[i];
      continue;
    }
    const unsigned char code = del ? byte : static_cast<unsigned char>(text[++i]);
    out += "\\u00";
    out += kHexDigits[code >> 4];
    out += kHexDigits[code & 0xf];
  }
  return out;
}

// The text of `value`, indented by two spaces a level, its controls escaped.
// Invalid UTF-8 in a stored text becomes U+FFFD, as JSON holds Unicode text.
std::string dumped(const json& value) {
  return with_controls_escaped(value.dump(2, ' ', false, json::error_handler_t::replace));
}

void print(std::ostream& out, const json& document) { out << dumped(document) << '\n'; }

// `value` as print() lays it out, for a place `indent` spaces deep in the
// document: its lines after the first are indented that much further. A
// dump holds line breaks only between its elements (texts have theirs
// escaped).
void put_nested(std::ostream& out, const json& value, std::size_t indent) {
  const std::string text = dumped(value);
  const std::string margin(indent, ' ');
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    out.write(text.data() + start, static_cast<std::streamsize>(end + 1 - start)) << margin;
  }
  out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

// The records of `listing` as a JSON array whose "[" stands `indent` spaces
// deep in the document, each written as it is read, laid out as print() lays
// out a whole array: "[]" when there is none.
template <class Record, class ToJson>
void put_array(std::ostream& out, Listing<Record>& listing, std::size_t indent, ToJson to_json) {
  const std::size_t element_indent = indent + 2;
  bool first = true;
  for (const Record& record : listing) {
    out << (first ? "[\n" : ",\n") << std::string(element_indent, ' ');
    first = false;
    put_nested(out, to_json(record), element_indent);
  }
  if (first) {
    out << "[]";
  } else {
    out << '\n' << std::string(indent, ' ') << ']';
  }
}

}  // namespace

// Each document is written piece by piece, in the layout (and key order)
// that one dump of the whole would give, so that the listings go out as they
// are read and are never all held at once.

void print_overview_json(std::ostream& out, KnownNodes& nodes, OwnedData& owned,
                         const SharedSummary& shared) {
  json shared_json = {{"count", shared.item_count}};
  put_size(shared_json, "size", shared.size);
  out << "{\n  \"nodes\": {\n    \"good\": " << nodes.groups.good << ",\n    \"good_nodes\": ";
  put_array(out, nodes.good_nodes, 4, good_node_json);
  out << ",\n    \"never_connected\": " << nodes.groups.never_connected
      << ",\n    \"new_or_bad\": " << nodes.groups.new_or_bad << "\n  },\n  \"owned\": ";
  put_array(out, owned.items, 2, owned_json);
  out << ",\n  \"shared\": ";
  put_nested(out, shared_json, 2);
  out << "\n}\n";
}

void print_fingers_json(std::ostream& out, Listing<FingerRecord>& fingers, std::string_view name) {
  out << "{\n  \"fingers\": ";
  put_array(out, fingers, 2, finger_json);
  out << ",\n  \"name\": ";
  put_nested(out, std::string(name), 2);
  out << "\n}\n";
}

std::int64_t print_health_json(std::ostream& out, ReplicaHealth& health) {
  std::int64_t lacking = 0;
  out << "{\n  \"item_count\": " << health.item_count << ",\n  \"items\": ";
  put_array(out, health.items, 2, [&](const database_query::ItemHealth& item) {
    if (item.lacks_copies()) ++lacking;
    return health_json(item);
  });
  out << ",\n  \"lacking_count\": " << lacking << "\n}\n";
  return lacking;
}

void print_swap_json(std::ostream& out, const SwapAnswer& answer) {
  const accept_swicharoo::SwapDecision& decision = answer.decision;
  json document = {{"decision", answer.our_size_needed ? "depends_on_our_file"
                                : decision.accepted    ? "accept"
                                                       : "refuse"},
                   {"accepted", answer.our_size_needed ? json(nullptr) : json(decision.accepted)},
                   {"rule", rule_name(decision.rule)},
                   {"missing_setting",
                    decision.missing_setting ? json(*decision.missing_setting) : json(nullptr)},
                   {"our_file_size_needed", optional_json(answer.our_size_needed)},
                   {"policy_consulted", decision.policy_read},
                   {"policy", decision.policy ? json(*decision.policy) : json(nullptr)}};
  put_size(document, "their_file_size", answer.question.their_file_size);
  put_size(document, "our_file_size", answer.question.my_file_size);
  put_size(document, "shared_storage", decision.shared_storage);
  put_size(document, "storage_ceiling", decision.storage_ceiling);
  put_size(document, "largest_file", decision.largest_file);
  put_size(document, "accept_all_size", decision.accept_all_size);
  print(out, document);
}

}  // namespace trelmovane::status
