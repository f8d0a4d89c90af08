#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

// A size in bytes is given with its size text beside it, under the key of
// the size followed by this: "size": 1536, "size_text": "1.5 KiloBytes";
// both null for none.
constexpr std::string_view kSizeTextSuffix = "_text";

json size_text_json(const std::optional<std::int64_t>& bytes) {
  return bytes ? json(helpers::human_readable_file_size(*bytes)) : json(nullptr);
}

void put_size(json& object, const std::string& key, const std::optional<std::int64_t>& bytes) {
  object[key] = optional_json(bytes);
  object[key + std::string(kSizeTextSuffix)] = size_text_json(bytes);
}

json share_json(const Value& tries, const Value& fails) {
  const std::optional<std::int64_t> hundredths = detail::success_hundredths(tries, fails);
  return hundredths ? json(static_cast<double>(*hundredths) / 100) : json(nullptr);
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
  std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
  // DEL is one byte, and every C1 control begins with 0xc2: most documents
  // hold neither and go out as they are.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) == 0x7f || static_cast<unsigned char>(c) == 0xc2;
  });
  if (plain) return text;
  return with_controls_escaped(text);
}

void print(std::ostream& out, const json& document) { out << dumped(document) << '\n'; }

// `value` as print() lays it out, for a place `indent` spaces deep in the
// document: its lines after the first are indented that much further. A
// dump holds line breaks only between its elements (texts have theirs
// escaped).
std::string nested(const json& value, std::size_t indent) {
  const std::string text = dumped(value);
  std::string laid_out;
  laid_out.reserve(text.size() + text.size() / 4);
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    laid_out.append(text, start, end + 1 - start).append(indent, ' ');
  }
  return laid_out.append(text, start);
}

void put_nested(std::ostream& out, const json& value, std::size_t indent) {
  const std::string text = nested(value, indent);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// One JSON object laid out as print() lays it out at a place `indent` spaces
// deep in the document, written member by member: the records of a long
// listing are written without a json object (a map of their keys) each. The
// members must be added in the order of their keys, the order in which a
// json object holds and dumps them; a value is written as dumped() writes it.
class ObjectText {
 public:
  explicit ObjectText(std::size_t indent) : indent_(indent) {}

  ObjectText& add(std::string_view key, const json& value) {
    start_member(key).append(nested(value, indent_ + 2));
    return *this;
  }
  ObjectText& add(std::string_view key, std::int64_t number) {
    start_member(key).append(std::to_string(number));
    return *this;
  }
  ObjectText& add(std::string_view key, bool value) {
    start_member(key).append(value ? "true" : "false");
    return *this;
  }
  ObjectText& add(std::string_view key, const std::vector<std::int64_t>& numbers) {
    std::string& text = start_member(key);
    if (numbers.empty()) {
      text.append("[]");
      return *this;
    }
    const char* separator = "[\n";
    for (const std::int64_t number : numbers) {
      text.append(separator).append(indent_ + 4, ' ').append(std::to_string(number));
      separator = ",\n";
    }
    text.append("\n").append(indent_ + 2, ' ').append("]");
    return *this;
  }
  // A size and its size text, as put_size() gives them.
  ObjectText& add_size(std::string_view key, const std::optional<std::int64_t>& bytes) {
    add(key, optional_json(bytes));
    return add(std::string(key).append(kSizeTextSuffix), size_text_json(bytes));
  }

  // The object's text, closed ("{}" without members); the object is done.
  std::string text() {
    if (text_.empty()) return "{}";
    return std::move(text_.append("\n").append(indent_, ' ').append("}"));
  }

 private:
  std::string& start_member(std::string_view key) {
    text_.append(text_.empty() ? "{\n" : ",\n").append(indent_ + 2, ' ');
    return text_.append("\"").append(key).append("\": ");
  }

  std::size_t indent_;
  std::string text_;
};

std::string owned_text(const database_query::OwnedItem& item, std::size_t indent) {
  return ObjectText(indent)
      .add("data_version", value_json(item.data_version))
      .add("file_exists", item.file_size.has_value())
      .add("fingers", item.fingers)
      .add("id", item.id)
      .add("name", value_json(item.name))
      .add("originalfilename", value_json(item.originalfilename))
      .add_size("size", item.file_size)
      .add("wanted_fingers", value_json(item.wanted_fingers))
      .text();
}

std::string good_node_text(const database_query::GoodNode& node, std::size_t indent) {
  return ObjectText(indent)
      .add("fails", value_json(node.connection_fails))
      .add("ip", value_json(node.ip))
      .add("port", value_json(node.port))
      .add("success_percent", share_json(node.connection_tries, node.connection_fails))
      .add("tries", value_json(node.connection_tries))
      .text();
}

std::string health_text(const database_query::ItemHealth& item, std::size_t indent) {
  return ObjectText(indent)
      .add("copies", static_cast<std::int64_t>(item.current_fingers.size()))
      .add("current_fingers", item.current_fingers)
      .add("data_version", value_json(item.data_version))
      .add("file_exists", item.file_size.has_value())
      .add_size("file_size", item.file_size)
      .add("highest_version", item.highest_version)
      .add("id", item.id)
      .add("lacks_copies", item.lacks_copies())
      .add("name", value_json(item.name))
      .add("stale_fingers", item.stale_fingers)
      .add("unanswered_fingers", item.unanswered_fingers)
      .add("wanted_fingers", value_json(item.wanted_fingers))
      .text();
}

std::string finger_text(const FingerRecord& finger, std::size_t indent) {
  return nested(finger_json(finger), indent);
}

// The records of `listing` as a JSON array whose "[" stands `indent` spaces
// deep in the document, each written as it is read, laid out as print() lays
// out a whole array: "[]" when there is none. `to_text` lays out a record
// for a place so many spaces deep.
template <class Record, class ToText>
void put_array(std::ostream& out, Listing<Record>& listing, std::size_t indent, ToText to_text) {
  const std::size_t element_indent = indent + 2;
  bool first = true;
  for (const Record& record : listing) {
    out << (first ? "[\n" : ",\n") << std::string(element_indent, ' ')
        << to_text(record, element_indent);
    first = false;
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
  put_array(out, nodes.good_nodes, 4, good_node_text);
  out << ",\n    \"never_connected\": " << nodes.groups.never_connected
      << ",\n    \"new_or_bad\": " << nodes.groups.new_or_bad << "\n  },\n  \"owned\": ";
  put_array(out, owned.items, 2, owned_text);
  out << ",\n  \"shared\": ";
  put_nested(out, shared_json, 2);
  out << "\n}\n";
}

void print_fingers_json(std::ostream& out, Listing<FingerRecord>& fingers, std::string_view name) {
  out << "{\n  \"fingers\": ";
  put_array(out, fingers, 2, finger_text);
  out << ",\n  \"name\": ";
  put_nested(out, std::string(name), 2);
  out << "\n}\n";
}

std::int64_t print_health_json(std::ostream& out, ReplicaHealth& health) {
  std::int64_t lacking = 0;
  out << "{\n  \"item_count\": " << health.item_count << ",\n  \"items\": ";
  put_array(out, health.items, 2, [&](const database_query::ItemHealth& item, std::size_t indent) {
    if (item.lacks_copies()) ++lacking;
    return health_text(item, indent);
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
