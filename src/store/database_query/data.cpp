/*
 * Reads and writes the rows of data_owned, data_shared and folder in a node's database: looking up
 * links, ids and versions, setting versions, adding and deleting items, and giving a public key
 * its folder. The functions that take a Node do the work, and the overloads without one forward to
 * them with default_node(). Most run a single statement through database_connection and turn the
 * raw values into optionals with detail::text_of and detail::integer_of. They share no state in
 * memory, so two calls in a row are two separate accesses to the database; get_folder, which must
 * look up and insert as one step, opens its own connection and write transaction instead.
 */
#include "trelmovane/store/database_query/data.hpp"

#include "store/database_query/reading.hpp"
#include "store/random_draw.hpp"
#include "store/values.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query/identity.hpp"

namespace trelmovane::database_query {
namespace {

// An item whose key is NULL fails the key test as one whose key is empty.
constexpr detail::DrawStatements kKeyedItemDraw{
    "SELECT (SELECT MIN(id) FROM data_owned), (SELECT MAX(id) FROM data_owned)",
    "SELECT id FROM data_owned WHERE key != '' AND id = ?",
    "SELECT id FROM data_owned WHERE key != '' ORDER BY RANDOM() LIMIT 1;",
    "SELECT id FROM data_owned INDEXED BY data_owned_keyed WHERE key != '' LIMIT ?",
    "PRAGMA index_info(data_owned_keyed)"};

// The row must hold the name in column 0 and the version in column 1, so a SELECT passed through
// here has to list them in that order. No row gives none, while a row that exists gives a
// NameVersion whatever its version column holds.
std::optional<NameVersion> name_version_of(std::optional<Row> row) {
  if (!row) return std::nullopt;
  return NameVersion{detail::text_of((*row)[0]), detail::integer_of((*row)[1])};
}

}  // namespace

// Matches on the name alone, without a public key, and takes one row. The statement has no ORDER
// BY, so it does not settle which row comes back if several share the name.
std::optional<LinkData> get_link_data_by_name(const Node& node, std::string_view name) {
  std::optional<Row> row =
      database_connection::execute(
          node, "SELECT name, originalfilename, key, iv FROM data_owned WHERE name = ? ",
          {std::string(name)})
          .fetch_one();
  if (!row) return std::nullopt;
  // The columns are read by position, so the order of the SELECT list and that of the LinkData
  // fields must change together.
  return LinkData{detail::text_of((*row)[0]), detail::text_of((*row)[1]),
                  detail::text_of((*row)[2]), detail::text_of((*row)[3])};
}

std::optional<LinkData> get_link_data_by_name(std::string_view name) {
  return get_link_data_by_name(default_node(), name);
}

std::optional<std::int64_t> get_link_dataid_by_name(const Node& node, std::string_view name) {
  Reading reading(node);
  return link_dataid_by_name(reading, name);
}

std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name) {
  return get_link_dataid_by_name(default_node(), name);
}

// An unknown id gives an empty LinkNames, not none as in get_link_data_by_name, so a caller has to
// look at the fields themselves.
LinkNames get_link_data_by_dataid(const Node& node, std::int64_t dataid) {
  std::optional<Row> row =
      database_connection::execute(
          node, "SELECT name, originalfilename FROM data_owned WHERE id = ? ", {dataid})
          .fetch_one();
  if (!row) return {};
  return {detail::text_of((*row)[0]), detail::text_of((*row)[1])};
}

LinkNames get_link_data_by_dataid(std::int64_t dataid) {
  return get_link_data_by_dataid(default_node(), dataid);
}

std::optional<std::int64_t> get_wanted_fingers(const Node& node, std::int64_t dataid) {
  Reading reading(node);
  return detail::integer_of(wanted_fingers(reading, dataid));
}

std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid) {
  return get_wanted_fingers(default_node(), dataid);
}

// Only ids of items with a non-empty key can be drawn, since each statement in kKeyedItemDraw that
// selects items tests the key.
std::optional<std::int64_t> get_random_local_data_id(const Node& node) {
  return detail::draw_id(node, kKeyedItemDraw);
}

std::optional<std::int64_t> get_random_local_data_id() {
  return get_random_local_data_id(default_node());
}

// None stands both for an unknown id and for a row whose version is NULL, because query_one does
// not tell the two apart.
std::optional<std::int64_t> get_owned_data_version(const Node& node, std::int64_t dataid) {
  return detail::integer_of(database_connection::query_one(
      node, "SELECT data_version FROM data_owned WHERE id = ?", {dataid}));
}

std::optional<std::int64_t> get_owned_data_version(std::int64_t dataid) {
  return get_owned_data_version(default_node(), dataid);
}

// Writes the number without comparing it to the stored one, so a lower version replaces a higher
// one. An id without a row changes nothing, and the caller is not told.
void set_owned_data_version(const Node& node, std::int64_t owned_data_id,
                            std::int64_t new_version) {
  database_connection::update(node, "UPDATE data_owned SET data_version = ? WHERE id = ?",
                              {new_version, owned_data_id});
}

void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version) {
  set_owned_data_version(default_node(), owned_data_id, new_version);
}

// Returns false when no item has the name. Otherwise the DELETE removes every row of that name,
// whatever its public key.
bool delete_owned_data(const Node& node, std::string_view owned_data_name) {
  if (!get_link_dataid_by_name(node, owned_data_name)) return false;
  database_connection::update(node, "DELETE FROM data_owned WHERE name = ?",
                              {std::string(owned_data_name)});
  return true;
}

bool delete_owned_data(std::string_view owned_data_name) {
  return delete_owned_data(default_node(), owned_data_name);
}

std::optional<std::string> get_originalfilename_from_data(const Node& node, std::string_view name,
                                                          std::string_view rsa_pub_key) {
  return detail::text_of(database_connection::query_one(
      node, "SELECT originalfilename FROM data_owned WHERE name = ? AND pubkey = ?",
      {std::string(name), std::string(rsa_pub_key)}));
}

std::optional<std::string> get_originalfilename_from_data(std::string_view name,
                                                          std::string_view rsa_pub_key) {
  return get_originalfilename_from_data(default_node(), name, rsa_pub_key);
}

// Gives 0 instead of none when no shared item matches both name and key, so callers test for 0.
std::int64_t get_shared_data_id_by_name_and_rsapub(const Node& node, std::string_view name,
                                                   std::string_view rsa_pub) {
  return detail::integer_of(database_connection::query_one(
                                node, "SELECT id FROM data_shared WHERE name = ? AND pubkey = ?",
                                {std::string(name), std::string(rsa_pub)}))
      .value_or(0);
}

std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name,
                                                   std::string_view rsa_pub) {
  return get_shared_data_id_by_name_and_rsapub(default_node(), name, rsa_pub);
}

// An unknown id and a NULL version both read as 0, so a shared item without a version counts as
// older than one at version 1.
std::int64_t get_shared_data_version(const Node& node, std::int64_t shared_data_id) {
  return detail::integer_of(database_connection::query_one(
                                node, "SELECT data_version FROM data_shared WHERE id = ? LIMIT 1",
                                {shared_data_id}))
      .value_or(0);
}

std::int64_t get_shared_data_version(std::int64_t shared_data_id) {
  return get_shared_data_version(default_node(), shared_data_id);
}

void set_shared_data_version(const Node& node, std::int64_t shared_data_id,
                             std::int64_t new_version) {
  database_connection::update(node, "UPDATE data_shared SET data_version = ? WHERE id = ?",
                              {new_version, shared_data_id});
}

void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version) {
  set_shared_data_version(default_node(), shared_data_id, new_version);
}

// Only name and key are set; the other columns, data_version among them, take the defaults of the
// table until set_shared_data_version is called.
void insert_data_shared(const Node& node, std::string_view name, std::string_view pubkey) {
  database_connection::insert(node, "INSERT INTO data_shared (name, pubkey) VALUES(?, ?)",
                              {std::string(name), std::string(pubkey)});
}

void insert_data_shared(std::string_view name, std::string_view pubkey) {
  insert_data_shared(default_node(), name, pubkey);
}

// A shared item wins over an owned one with the same name and key: with version 3 in data_shared
// and 5 in data_owned the result is 3. The second query runs only when the first finds no row, so
// a shared row with a NULL version still hides the owned one.
std::optional<NameVersion> get_link_data_by_name_and_rsapub(const Node& node, std::string_view name,
                                                            std::string_view rsa_pub) {
  const database_connection::Params params{std::string(name), std::string(rsa_pub)};
  if (std::optional<NameVersion> shared = name_version_of(
          database_connection::execute(
              node, "SELECT name, data_version FROM data_shared WHERE name = ? AND pubkey = ?",
              params)
              .fetch_one())) {
    return shared;
  }
  return name_version_of(
      database_connection::execute(
          node, "SELECT name, data_version FROM data_owned WHERE name = ? AND pubkey = ?", params)
          .fetch_one());
}

std::optional<NameVersion> get_link_data_by_name_and_rsapub(std::string_view name,
                                                            std::string_view rsa_pub) {
  return get_link_data_by_name_and_rsapub(default_node(), name, rsa_pub);
}

// Returns "local" for the node's own key, otherwise the folder number as text, or "error" when no
// number can be read. A key seen for the first time gets a row; if that row's number is 7, this
// call and later ones return "7".
std::string get_folder(const Node& node, std::string_view pub_key) {
  // Checked before the database is opened for writing, so the own key never takes a number here. A
  // node without a key pair matches nothing and goes on to the table.
  if (get_rsa_hex_keys(node).public_key == pub_key) return "local";
  // Looked up, inserted and looked up again in one write transaction, so that
  // a process asking for the same key at the same time waits and then finds
  // its number: every key gets one folder.
  database_connection::Connection connection = database_connection::open_node_database(node);
  connection.begin_write();
  const database_connection::Params params{std::string(pub_key)};
  // Captures by reference and queries anew at each call, so the same lambda serves before and
  // after the insert.
  auto folder_number = [&] {
    std::optional<Row> row =
        connection.execute("SELECT folderid FROM folder WHERE pubkey = ? ", params).fetch_one();
    return row && row->size() == 1 ? detail::integer_of(row->front()) : std::nullopt;
  };
  std::optional<std::int64_t> folderid = folder_number();
  if (!folderid) {
    connection.execute("INSERT INTO folder (pubkey) VALUES(?);", params);
    // The INSERT supplies only the key, so the number the table assigned has to be read back, on
    // the same connection and before the commit.
    folderid = folder_number();
    // Needed only on this branch: when the number was already there, nothing has been written.
    connection.commit();
  }
  return folderid ? std::to_string(*folderid) : "error";
}

std::string get_folder(std::string_view pub_key) { return get_folder(default_node(), pub_key); }

}  // namespace trelmovane::database_query
