// The node's queries over its database: its identity keys, the address tests
// applied before a node or an address is recorded, the node registry, owned
// and shared data, fingers, address records and the status listings.
//
// Every query has two forms: one whose first parameter is the Node whose
// database it works on (node.hpp), and one without, on the default node.
//
// Every operation opens its own connection (or several, one per statement)
// and commits what it writes before it returns. The listings, the replica
// health and the lookups they share (get_link_dataid_by_name,
// get_wanted_fingers, get_highest_version, get_number_of_fingers) open one
// connection and prepare each of their statements on it once; the listings
// read inside one read transaction (listings.hpp). A missing node database ends the process with
// status -2 (see database_connection.hpp); DatabaseError reaches the caller for every other
// database failure.
//
// The random draws (get_random_node_id, get_random_local_data_id,
// get_random_finger_id, the items of get_stale_data_fingers) give every row
// that qualifies the same chance, drawn from OpenSSL's random generator so
// that a peer cannot foresee them. A draw of a validated node takes a random
// rank of the validated nodes (generate_database.hpp) and looks its node up:
// about two lookups, whatever share of the nodes is validated. The other
// draws pick ids between the table's smallest and largest id and look each
// up with the draw's conditions, which takes about the same time however
// large the table; when a few tries find nothing (few qualifying rows, or
// ids far apart) they read the qualifying rows' ids from their index, in
// about the square root of the table's rows. Only a database without those
// indexes and ranks makes a draw order the qualifying rows at random, which
// reads the whole table. A draw runs on one connection, in one read
// transaction.
//
// One header per concern, each of which may be included on its own:
//   database_query/identity.hpp        the identity key records
//   database_query/nodes.hpp           the address tests and the node registry
//   database_query/data.hpp            owned and shared data
//   database_query/fingers.hpp         fingers
//   database_query/addresses.hpp       address records and address lists
//   database_query/listings.hpp        the status listings, as data and as lines
//   database_query/replica_health.hpp  the replica health of every owned item
//
// This header also declares the deprecated old names of aliases.hpp, so that
// programs written against them build until they are removed (version
// 0.2.0). It is the one header of the library that includes aliases.hpp.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_HPP

#include "trelmovane/aliases.hpp"
#include "trelmovane/store/database_query/addresses.hpp"
#include "trelmovane/store/database_query/data.hpp"
#include "trelmovane/store/database_query/fingers.hpp"
#include "trelmovane/store/database_query/identity.hpp"
#include "trelmovane/store/database_query/listings.hpp"
#include "trelmovane/store/database_query/nodes.hpp"
#include "trelmovane/store/database_query/replica_health.hpp"

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_HPP
