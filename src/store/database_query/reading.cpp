#include "store/database_query/reading.hpp"

#include <algorithm>
#include <string>

#include "store/values.hpp"

namespace trelmovane::database_query {
namespace {

// Runs a lookup and gives the first column of its first row: NULL when there
// is no row. The statement is reset at once (see Reading).
Value first_value(detail::Statement& lookup, std::initializer_list<Value> values) {
  Value value;
  if (lookup.run(values)) value = lookup.column(0);
  lookup.reset();
  return value;
}

std::optional<std::int64_t> first_integer(detail::Statement& lookup,
                                          std::initializer_list<Value> values) {
  std::optional<std::int64_t> number;
  if (lookup.run(values)) number = lookup.integer(0);
  lookup.reset();
  return number;
}

}  // namespace

Reading::Reading(const Node& node)
    : node_(node), connection_(database_connection::open_node_database(node)) {}

detail::Statement& Reading::statement(std::string_view text) {
  // A handful of texts per reading, each asked for once per item: a look
  // along the list, comparing the constants' addresses first, costs less than
  // hashing the text.
  const auto found = std::find_if(statements_.begin(), statements_.end(), [&](const auto& entry) {
    return entry.first.data() == text.data() ? entry.first.size() == text.size()
                                             : entry.first == text;
  });
  if (found != statements_.end()) return *found->second;
  statements_.emplace_back(text, std::make_unique<detail::Statement>(connection_, text));
  return *statements_.back().second;
}

std::optional<std::int64_t> link_dataid_by_name(Reading& reading, std::string_view name) {
  return first_integer(reading.statement(kDataidByName), {std::string(name)});
}

Value wanted_fingers(Reading& reading, std::int64_t dataid) {
  return first_value(reading.statement("SELECT wanted_fingers FROM data_owned WHERE id = ?"),
                     {dataid});
}

std::int64_t highest_version(Reading& reading, std::int64_t dataid) {
  // get_all_fingers sends no statement for the id 0, which names no item.
  if (dataid == 0) return 0;
  // The list is read whole before the versions, as get_all_fingers gives it:
  // an item has few fingers.
  std::vector<std::int64_t> fingers;
  detail::Statement& list = reading.statement("SELECT id FROM finger WHERE dataid = ?");
  for (bool found = list.run({dataid}); found; found = list.next()) {
    if (const std::optional<std::int64_t> finger = list.integer(0)) fingers.push_back(*finger);
  }
  detail::Statement& version = reading.statement("SELECT data_version FROM finger WHERE id = ?");
  std::int64_t highest = 0;
  for (const std::int64_t finger : fingers) {
    // A finger that another writer deleted since the list was read has no
    // version left to compare.
    if (const std::optional<std::int64_t> found = first_integer(version, {finger});
        found && *found > highest) {
      highest = *found;
    }
  }
  return highest;
}

std::int64_t number_of_fingers(Reading& reading, std::int64_t dataid) {
  const std::int64_t highest = highest_version(reading, dataid);
  return first_integer(
             reading.statement("SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = ?"),
             {dataid, highest})
      .value_or(0);
}

std::optional<std::int64_t> owned_file_size(const node_folder::detail::OwnedDataFiles& files,
                                            const Value& name) {
  const std::optional<std::string> text = detail::text_of(name);
  // A name that holds a NUL names no file that the system could open: its
  // item is shown as one whose file is missing, not refused.
  if (!text || text->find('\0') != std::string::npos) return std::nullopt;
  return files.size(*text);
}

}  // namespace trelmovane::database_query
