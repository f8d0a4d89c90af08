#include "store/values.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::database_query {

std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name) {
  return detail::integer_of(database_connection::query_one(
      "SELECT id FROM data_owned WHERE name = ? ", {std::string(name)}));
}

LinkNames get_link_data_by_dataid(std::int64_t dataid) {
  std::optional<Row> row =
      database_connection::execute("SELECT name, originalfilename FROM data_owned WHERE id = ? ",
                                   {dataid})
          .fetch_one();
  if (!row) return {};
  return {detail::text_of((*row)[0]), detail::text_of((*row)[1])};
}

std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid) {
  return detail::integer_of(database_connection::query_one(
      "SELECT wanted_fingers FROM data_owned WHERE id = ?", {dataid}));
}

}  // namespace trelmovane::database_query
