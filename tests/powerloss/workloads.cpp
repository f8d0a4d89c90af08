/*
 * Builds lists of database writes to be run one after another, each paired with a query and, for
 * most, the text it must yield afterwards. The writes are closures that run later, so they look up
 * ids when they run, not when the list is built. The order matters: the quality and finger entries
 * need node 0, and the finger and address entries need the owned item inserted before them. The
 * translation list writes to a second database file and needs the item that
 * prepare_translation_item inserts.
 */
#include "powerloss/workloads.hpp"

#include <string>

#include "support/keys.hpp"
#include "trelmovane/registry/address_registry.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::testing {
namespace {

constexpr char kDatabase[] = "trelmovane.db";

// A node key of 300 characters, told apart by `number`: a few of them fill a
// page of the database.
std::string key(int number) {
  // The number in front keeps keys apart when the letter repeats: key(0) and key(26) are both
  // filled with 'a' but begin with "k0" and "k26".
  return "k" + std::to_string(number) + std::string(300, static_cast<char>('a' + number % 26));
}

// Nothing is escaped, so the text must hold no single quote; the keys made above are letters and
// digits.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::int64_t owned_item(const char* name) {
  // The item must already be in the database: value() throws on an empty result.
  return database_query::get_link_dataid_by_name(name).value();
}

}  // namespace

// `nodes` must be at least 1, since the quality and finger entries look up the node with key(0).
std::vector<Operation> record_writes(int nodes) {
  std::vector<Operation> operations;
  operations.push_back(
      {"text setting",
       [] {
         database_connection::update("UPDATE configuration_string SET value = ? WHERE name = ?",
                                     {std::string("Bob"), std::string("unsecure_nick_name")});
       },
       kDatabase, "SELECT value FROM configuration_string WHERE name = 'unsecure_nick_name'",
       "Bob"});
  operations.push_back(
      {"integer setting",
       [] {
         database_connection::update("UPDATE configuration_int SET value = ? WHERE name = ?",
                                     {std::int64_t{46001}, std::string("port")});
       },
       kDatabase, "SELECT value FROM configuration_int WHERE name = 'port'", "46001"});
  for (int number = 0; number < nodes; ++number) {
    const std::string ip = "10.0.0." + std::to_string(number + 1);
    operations.push_back(
        {"node " + std::to_string(number),
         [=] { database_query::insert_node(ip, 4000 + number, key(number)); }, kDatabase,
         "SELECT ip || ':' || port FROM node WHERE pubkey = " + quoted(key(number)),
         ip + ":" + std::to_string(4000 + number)});
  }
  operations.push_back({"node quality",
                        [] {
                          database_query::update_node_quality(
                              database_query::get_nodeid_from_rsapubkey(key(0)), true);
                        },
                        kDatabase,
                        "SELECT connection_tries FROM node WHERE pubkey = " + quoted(key(0)), "1"});
  operations.push_back(
      {"owned data",
       [] {
         database_connection::insert(
             "INSERT INTO data_owned (name, originalfilename, key, iv, pubkey) VALUES (?, ?, ?, "
             "?, ?)",
             {std::string("owned"), std::string("photo.jpg"), std::string("00ff"),
              std::string("ff00"), key(1)});
       },
       kDatabase, "SELECT originalfilename FROM data_owned WHERE name = 'owned'", "photo.jpg"});
  operations.push_back({"shared data", [] { database_query::insert_data_shared("shared", key(1)); },
                        kDatabase, "SELECT COUNT(*) FROM data_shared WHERE name = 'shared'", "1"});
  // The query counts the whole table, so "1" holds only while no other finger exists in the
  // database.
  operations.push_back({"finger",
                        [] {
                          database_query::insert_finger(
                              database_query::get_nodeid_from_rsapubkey(key(0)),
                              owned_item("owned"));
                        },
                        kDatabase, "SELECT COUNT(*) FROM finger", "1"});
  operations.push_back({"address",
                        [] {
                          database_query::add_address(owned_item("owned"), "10.0.1.1", 5000, key(2),
                                                      std::string("digest"), std::string("sealed"));
                        },
                        kDatabase, "SELECT ip FROM address WHERE pubkey = " + quoted(key(2)),
                        "10.0.1.1"});
  // The lookup is itself a write here: one folder row for the key is expected once it returns.
  operations.push_back({"folder", [] { database_query::get_folder(key(3)); }, kDatabase,
                        "SELECT COUNT(*) FROM folder WHERE pubkey = " + quoted(key(3)), "1"});
  return operations;
}

void prepare_translation_item() {
  database_query::set_rsa_hex_keys(small_keys().private_hex, small_keys().public_hex);
  // Inserted before the loop, which finds the item by its name for each address.
  database_connection::insert(
      "INSERT INTO data_owned (name, originalfilename, key, iv, pubkey) VALUES (?, ?, ?, ?, ?)",
      {std::string("items"), std::string("items.tar"), std::string("00ff"), std::string("ff00"),
       key(9)});
  for (int number = 0; number < 3; ++number) {
    database_query::add_address(owned_item("items"), "10.0.2." + std::to_string(number + 1),
                                6000 + number, key(number), std::string("digest"),
                                std::string("sealed"));
  }
}

// The first operation makes the table that the second fills. The second has no fixed rows, as they
// depend on the node database; sorting by key keeps their order steady between readings.
std::vector<Operation> translation_writes() {
  const std::string file = "trans/items_tr.atf";
  return {
      {"translation file", [] { address_registry::create_address_registry_file("items"); }, file,
       "SELECT name FROM sqlite_master WHERE name = 'address'", "address"},
      {"translation rows", [] { address_registry::set_addresses("items"); }, file,
       "SELECT pubkey, ip, port FROM address ORDER BY pubkey", std::nullopt},
  };
}

}  // namespace trelmovane::testing
