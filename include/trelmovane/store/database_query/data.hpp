// The node's queries on owned and shared data.
//
// Part of database_query: database_query.hpp includes this header with the
// five others and says how every query connects, commits and fails.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_DATA_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_DATA_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trelmovane/node.hpp"

namespace trelmovane::database_query {

// An owned item's name, originalfilename, key and iv, in column order.
struct LinkData {
  std::optional<std::string> name;
  std::optional<std::string> originalfilename;
  std::optional<std::string> key;
  std::optional<std::string> iv;

  bool operator==(const LinkData&) const = default;
};

// An owned item's name and originalfilename; both none when the item is unknown.
struct LinkNames {
  std::optional<std::string> name;
  std::optional<std::string> originalfilename;

  bool operator==(const LinkNames&) const = default;
};

// A data item's name and data version.
struct NameVersion {
  std::optional<std::string> name;
  std::optional<std::int64_t> data_version;

  bool operator==(const NameVersion&) const = default;
};

// The owned item named `name`; none when not found.
std::optional<LinkData> get_link_data_by_name(std::string_view name);
std::optional<LinkData> get_link_data_by_name(const Node& node, std::string_view name);

// The id of the owned item named `name`; none when not found.
std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name);
std::optional<std::int64_t> get_link_dataid_by_name(const Node& node, std::string_view name);

// The owned item's name and originalfilename; (none, none) when not found.
LinkNames get_link_data_by_dataid(std::int64_t dataid);
LinkNames get_link_data_by_dataid(const Node& node, std::int64_t dataid);

// The id of an owned item with a non-empty key (NULL fails the test too),
// drawn at random, each equally likely; none when there is no such item.
std::optional<std::int64_t> get_random_local_data_id();
std::optional<std::int64_t> get_random_local_data_id(const Node& node);

// The owned item's wanted_fingers; none when not found.
std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid);
std::optional<std::int64_t> get_wanted_fingers(const Node& node, std::int64_t dataid);

// The owned item's data_version; none when not found.
std::optional<std::int64_t> get_owned_data_version(std::int64_t dataid);
std::optional<std::int64_t> get_owned_data_version(const Node& node, std::int64_t dataid);

// Sets the owned item's data_version (no check that it rises).
void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version);
void set_owned_data_version(const Node& node, std::int64_t owned_data_id, std::int64_t new_version);

// Deletes the owned item named `owned_data_name`; true when it existed, false
// (writing nothing) otherwise. Its fingers, address records and files stay.
bool delete_owned_data(std::string_view owned_data_name);
bool delete_owned_data(const Node& node, std::string_view owned_data_name);

// The originalfilename of the owned item with that name and key; none when
// not found.
std::optional<std::string> get_originalfilename_from_data(std::string_view name,
                                                          std::string_view rsa_pub_key);
std::optional<std::string> get_originalfilename_from_data(const Node& node, std::string_view name,
                                                          std::string_view rsa_pub_key);

// The id of the shared item with that name and owner key; 0 when not found.
std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name, std::string_view rsa_pub);
std::int64_t get_shared_data_id_by_name_and_rsapub(const Node& node, std::string_view name,
                                                   std::string_view rsa_pub);

// The shared item's data_version; 0 when not found.
std::int64_t get_shared_data_version(std::int64_t shared_data_id);
std::int64_t get_shared_data_version(const Node& node, std::int64_t shared_data_id);

// Sets the shared item's data_version (no check that it rises).
void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version);
void set_shared_data_version(const Node& node, std::int64_t shared_data_id,
                             std::int64_t new_version);

// Records a shared item at data version 1. Throws DatabaseError when that name
// and key are stored already.
void insert_data_shared(std::string_view name, std::string_view pubkey);
void insert_data_shared(const Node& node, std::string_view name, std::string_view pubkey);

// (name, data_version) of the shared item with that name and key, else of the
// owned item with that name and key; none when neither matches.
std::optional<NameVersion> get_link_data_by_name_and_rsapub(std::string_view name,
                                                            std::string_view rsa_pub);
std::optional<NameVersion> get_link_data_by_name_and_rsapub(const Node& node, std::string_view name,
                                                            std::string_view rsa_pub);

// The storage folder of a key: "local" for the node's own key (the folder
// table is not touched), else the key's folder number as decimal text. A key
// asked for the first time gets the next number and keeps it; "error" when its
// number cannot be read back after the insertion (another writer removed it).
// Reading the own key may print the several-key-pairs warning.
std::string get_folder(std::string_view pub_key);
std::string get_folder(const Node& node, std::string_view pub_key);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_DATA_HPP
