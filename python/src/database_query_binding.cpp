/*
 * Exposes the node database queries to Python under their C++ names, as functions that convert
 * their arguments, run the query without the GIL and convert the result with it. Results with
 * several fields become named record types, which are created before any function is registered.
 * Long results come back as iterators that keep a C++ listing open and read one record per step.
 * Such an iterator serializes its readers with a mutex that is waited for only after the GIL is
 * released.
 */
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <trelmovane/store/database_query.hpp>

#include "module.hpp"

namespace tq = trelmovane::database_query;

// Each record named in this block needs its make_record_type call in make_record_types below, so a
// new record means an entry in both places. The names after the Python type name are the record's
// fields, so renaming one changes what Python callers see.
TRELMOVANE_RECORD(tq::HexKeyPair, "HexKeyPair", private_key, public_key);
TRELMOVANE_RECORD(tq::NodeData, "NodeData", ip, port, pubkey);
TRELMOVANE_RECORD(tq::LinkData, "LinkData", name, originalfilename, key, iv);
TRELMOVANE_RECORD(tq::LinkNames, "LinkNames", name, originalfilename);
TRELMOVANE_RECORD(tq::NameVersion, "NameVersion", name, data_version);
TRELMOVANE_RECORD(tq::FingerData, "FingerData", nodeid, dataid);
TRELMOVANE_RECORD(tq::FingerId, "FingerId", id);
TRELMOVANE_RECORD(tq::StaleFinger, "StaleFinger", finger_id, nodeid, dataid, finger_version,
                  owned_version);
TRELMOVANE_RECORD(tq::OwnedItem, "OwnedItem", id, name, originalfilename, data_version,
                  wanted_fingers, fingers, file_size);
TRELMOVANE_RECORD(tq::SharedSummary, "SharedSummary", item_count, size);
TRELMOVANE_RECORD(tq::NodeGroups, "NodeGroups", good, new_or_bad, never_connected);
TRELMOVANE_RECORD(tq::GoodNode, "GoodNode", ip, port, connection_tries, connection_fails);
TRELMOVANE_RECORD(tq::FingerRecord, "FingerRecord", id, nodeid, data_version, connection_tries,
                  connection_fails, last_connection_unixtime);
TRELMOVANE_RECORD(tq::ItemHealth, "ItemHealth", id, name, originalfilename, data_version,
                  wanted_fingers, highest_version, current_fingers, stale_fingers,
                  unanswered_fingers, file_size, wanted, lacks_copies);

namespace trelmovane::python {
namespace {

// Field names of the records built by hand in bind_listings. The values are passed by position
// there, so the order here must stay that of the call: the count first, then the iterator.
constexpr const char* kCountedListing[] = {"item_count", "items"};
// Same rule for KnownNodes: `groups` is passed first and the iterator over the good nodes second.
constexpr const char* kKnownNodes[] = {"groups", "good_nodes"};

// Creates the Python types on the module. The records of a single row or summary take their fields
// from the declarations above; the three that carry an iterator have no such declaration and take
// an explicit name list.
void make_record_types(py::module_& module) {
  make_record_type<tq::HexKeyPair>(module);
  make_record_type<tq::NodeData>(module);
  make_record_type<tq::LinkData>(module);
  make_record_type<tq::LinkNames>(module);
  make_record_type<tq::NameVersion>(module);
  make_record_type<tq::FingerData>(module);
  make_record_type<tq::FingerId>(module);
  make_record_type<tq::StaleFinger>(module);
  make_record_type<tq::OwnedItem>(module);
  make_record_type<tq::SharedSummary>(module);
  make_record_type<tq::NodeGroups>(module);
  make_record_type<tq::GoodNode>(module);
  make_record_type<tq::FingerRecord>(module);
  make_record_type<tq::ItemHealth>(module);
  // Records of a listing: the count and the iterator over its records.
  make_record_type(module, "OwnedData", kCountedListing);
  // Shares its field names with OwnedData, so a change to kCountedListing alters both records and
  // both calls that fill them.
  make_record_type(module, "ReplicaHealth", kCountedListing);
  make_record_type(module, "KnownNodes", kKnownNodes);
}

// A listing held by its Python iterator. One call at a time reads it,
// whichever thread makes it; the GIL is released before the turn is taken.
template <class Record>
struct SharedListing {
  // Takes the listing over by move. The mutex makes this struct neither copyable nor movable,
  // which is why it is created in place by make_shared and passed around by pointer.
  explicit SharedListing(tq::Listing<Record> records) : listing(std::move(records)) {}
  tq::Listing<Record> listing;
  std::mutex in_use;
};

// Hands a listing to Python as its iterator object. It creates a Python object, so the caller must
// hold the GIL, and bind_listing must have registered the same Record type, or the cast raises at
// run time.
template <class Record>
py::object shared(tq::Listing<Record> listing) {
  return py::cast(std::make_shared<SharedListing<Record>>(std::move(listing)));
}

// The iterator type `name` over a listing's records: each next() reads one
// record without the GIL.
template <class Record>
void bind_listing(py::module_& module, const char* name, const char* record) {
  using Shared = SharedListing<Record>;
  // The text is composed at run time, and pybind11 copies a class's documentation while creating
  // the type, so this local string may end with the function.
  const std::string text = std::string("The ") + record +
                           " records of one listing, read from the node database in batches as "
                           "they are asked for, each batch in a short read of its own: between "
                           "two records the listing holds no lock, so the loop's body may write "
                           "to the node. The listing keeps its connection until its last record "
                           "has been read, close() is called, the with-block ends or the "
                           "iterator is released.";
  py::class_<Shared, std::shared_ptr<Shared>>(module, name, text.c_str())
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__",
           [](Shared& self) {
             // The lock guard lives inside the lambda, so the turn is given back before the GIL is
             // taken again. Holding the turn while waiting for the GIL could deadlock: another
             // thread might hold the GIL and wait for the turn. The record is returned as a C++
             // value and becomes a Python object only after this statement.
             std::optional<Record> next = without_gil([&] {
               std::lock_guard turn(self.in_use);
               return self.listing.next();
             });
             // An empty optional marks the end of the listing. The exception is thrown here,
             // outside the lambda, with the GIL held and the turn free.
             if (!next) throw py::stop_iteration();
             return *next;
           })
      .def(
          "close",
          [](Shared& self) {
            // Takes the same turn as __next__, so a close from a second thread waits until a read
            // in progress has finished.
            without_gil([&] {
              std::lock_guard turn(self.in_use);
              self.listing.close();
            });
          },
          "Closes the listing's connection before the last record.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Shared& self, const py::args&) {
        // Runs when the block raised as well. The three exception arguments are accepted and
        // ignored, and the None returned lets an exception carry on.
        without_gil([&] {
          std::lock_guard turn(self.in_use);
          self.listing.close();
        });
      });
}

// Keeps this file's Functions<Tag> distinct from those of the other binding files, each of which
// has its own local Tag.
struct Tag;

// Registers the iterator types and the functions that return them. The functions that build Python
// objects release the GIL just around the query, through without_gil, because a call_guard would
// leave it released while record_type and shared run.
void bind_listings(py::module_& module, Functions<Tag>& functions) {
  using py::arg;
  // One iterator type per record type used in a listing. A function returning a listing of another
  // record type needs its own line here.
  bind_listing<tq::OwnedItem>(module, "OwnedItemListing", "OwnedItem");
  bind_listing<tq::GoodNode>(module, "GoodNodeListing", "GoodNode");
  bind_listing<tq::FingerRecord>(module, "FingerRecordListing", "FingerRecord");
  bind_listing<tq::ItemHealth>(module, "ItemHealthListing", "ItemHealth");
  functions.on_node(
      "read_owned_data",
      [](const Node& node) {
        // The query finishes before any Python object is made. In the return below, the count is
        // read and the items are moved from separate members, so the order in which the arguments
        // are evaluated does not matter.
        tq::OwnedData owned = without_gil([&] { return tq::read_owned_data(node); });
        return record_type("OwnedData")(owned.item_count, shared(std::move(owned.items)));
      },
      doc("database_query::read_owned_data", kOnNodeDatabase).c_str());
  // A call_guard is enough here: the function returns a plain C++ value, which pybind11 converts
  // after the guard has ended.
  functions.on_node("get_shared_summary", &tq::get_shared_summary,
                    doc("database_query::get_shared_summary", kOnNodeDatabase).c_str(),
                    py::call_guard<GilReleased>());
  functions.on_node(
      "read_known_nodes",
      [](const Node& node) {
        tq::KnownNodes nodes = without_gil([&] { return tq::read_known_nodes(node); });
        return record_type("KnownNodes")(nodes.groups, shared(std::move(nodes.good_nodes)));
      },
      doc("database_query::read_known_nodes", kOnNodeDatabase).c_str());
  functions.on_node(
      "read_fingers",
      [](const Node& node, std::string_view name) -> py::object {
        // An absent listing becomes None, while a listing without records still gives an iterator,
        // one that stops at its first step. Python callers must therefore test for None before
        // looping. The explicit py::object return type lets both branches share one lambda.
        std::optional<tq::Listing<tq::FingerRecord>> fingers =
            without_gil([&] { return tq::read_fingers(node, name); });
        if (!fingers) return py::none();
        return shared(std::move(*fingers));
      },
      doc("database_query::read_fingers", kOnNodeDatabase).c_str(), arg("name"));
  functions.on_node(
      "read_replica_health",
      [](const Node& node) {
        tq::ReplicaHealth health = without_gil([&] { return tq::read_replica_health(node); });
        return record_type("ReplicaHealth")(health.item_count, shared(std::move(health.items)));
      },
      doc("database_query::read_replica_health", kOnNodeDatabase).c_str());
}

}  // namespace

// Each operation under its C++ name, with the GIL released, documented by its
// header contract.
#define TRELMOVANE_QUERY(name, ...)                                                           \
  functions.on_node(#name, &tq::name, doc("database_query::" #name, kOnNodeDatabase).c_str(), \
                    __VA_OPT__(__VA_ARGS__, ) py::call_guard<GilReleased>())

void bind_database_query(py::module_& module) {
  // Comes first so that the record types exist before any function that may return them can be
  // called.
  make_record_types(module);
  Functions<Tag> functions(module);
  using py::arg;
  // The identity key records.
  TRELMOVANE_QUERY(get_rsa_hex_keys);
  // Expands to on_node("set_rsa_hex_keys", &tq::set_rsa_hex_keys, ...) with the documentation
  // looked up as "database_query::set_rsa_hex_keys", then the two arguments and the guard. With no
  // arguments, as in the line above, __VA_OPT__ drops the extra comma. The macro takes the
  // function's address, so an overloaded name would not compile here.
  TRELMOVANE_QUERY(set_rsa_hex_keys, arg("textkey_prv"), arg("textkey_pub"));
  // The address tests and the node registry.
  TRELMOVANE_QUERY(ip_on_exclude_list, arg("ip"));
  // Written out because its documentation is requested without kOnNodeDatabase, which the macro
  // always passes; the GIL is released as for the others.
  functions.on_node("is_my_ip_port", &tq::is_my_ip_port,
                    doc("database_query::is_my_ip_port").c_str(), arg("ip"), arg("port"),
                    py::call_guard<GilReleased>());
  // Defaults have to be stated in the binding, since a function pointer does not carry C++ default
  // arguments. A call without arguments passes True and None.
  TRELMOVANE_QUERY(get_random_node_id, arg("only_validated_nodes") = true,
                   arg("exclude_node_by_rsa") = py::none());
  TRELMOVANE_QUERY(get_node_data, arg("nodeid"));
  TRELMOVANE_QUERY(node_exists, arg("rsa_pub_key"));
  // Names are matched to the C++ parameters by position alone. Swapping two of them here would
  // still compile, but keyword callers would then fill the wrong parameter.
  TRELMOVANE_QUERY(get_nodeid, arg("ip"), arg("port"), arg("rsa_pub_key"));
  TRELMOVANE_QUERY(get_nodeid_from_rsapubkey, arg("rsa_pub_key"));
  // A caller that leaves `rem` out passes this literal text, so changing it changes what the query
  // receives from such callers.
  TRELMOVANE_QUERY(insert_node, arg("ip"), arg("port"), arg("rsa_pub_key"),
                   arg("rem") = "UNKNOWN PROVENANCE");
  TRELMOVANE_QUERY(update_node_address, arg("nodeid"), arg("ip"), arg("port"));
  TRELMOVANE_QUERY(update_our_address_for_node, arg("nodeid"), arg("our_ip"), arg("our_port"));
  TRELMOVANE_QUERY(is_nodes_our_address_correct, arg("nodeid"), arg("our_ip"), arg("our_port"));
  TRELMOVANE_QUERY(update_node_quality, arg("nodeid"), arg("success"));
  // Owned and shared data.
  TRELMOVANE_QUERY(get_link_data_by_name, arg("name"));
  TRELMOVANE_QUERY(get_link_dataid_by_name, arg("name"));
  TRELMOVANE_QUERY(get_link_data_by_dataid, arg("dataid"));
  TRELMOVANE_QUERY(get_random_local_data_id);
  // The argument names are Python keywords and part of the interface. Their spelling differs
  // between functions (`dataid` here, `data_id` in get_all_fingers), so making them uniform would
  // break callers that pass them by keyword.
  TRELMOVANE_QUERY(get_wanted_fingers, arg("dataid"));
  TRELMOVANE_QUERY(get_owned_data_version, arg("dataid"));
  TRELMOVANE_QUERY(set_owned_data_version, arg("owned_data_id"), arg("new_version"));
  TRELMOVANE_QUERY(delete_owned_data, arg("owned_data_name"));
  TRELMOVANE_QUERY(get_originalfilename_from_data, arg("name"), arg("rsa_pub_key"));
  TRELMOVANE_QUERY(get_shared_data_id_by_name_and_rsapub, arg("name"), arg("rsa_pub"));
  TRELMOVANE_QUERY(get_shared_data_version, arg("shared_data_id"));
  TRELMOVANE_QUERY(set_shared_data_version, arg("shared_data_id"), arg("new_version"));
  TRELMOVANE_QUERY(insert_data_shared, arg("name"), arg("pubkey"));
  TRELMOVANE_QUERY(get_link_data_by_name_and_rsapub, arg("name"), arg("rsa_pub"));
  TRELMOVANE_QUERY(get_folder, arg("pub_key"));
  // Fingers.
  TRELMOVANE_QUERY(insert_finger, arg("nodeid"), arg("dataid"));
  TRELMOVANE_QUERY(get_all_fingers, arg("data_id"));
  TRELMOVANE_QUERY(get_fingers_by_version, arg("data_id"), arg("version"));
  TRELMOVANE_QUERY(get_finger_version, arg("finger_id"));
  TRELMOVANE_QUERY(get_highest_version, arg("data_id"));
  TRELMOVANE_QUERY(get_number_of_fingers, arg("data_id"));
  TRELMOVANE_QUERY(get_finger_data, arg("fingerid"));
  TRELMOVANE_QUERY(get_finger_id, arg("nodeid"), arg("dataid"));
  // Takes the data id first and the node id second, the reverse of get_finger_id above, which
  // matters to callers passing by position.
  TRELMOVANE_QUERY(get_finger, arg("my_data_id"), arg("other_node_id"));
  TRELMOVANE_QUERY(get_random_finger_id);
  TRELMOVANE_QUERY(get_fingers_node_id, arg("fingerid"));
  TRELMOVANE_QUERY(get_node_from_finger, arg("fingerid"));
  TRELMOVANE_QUERY(update_finger_quality, arg("node_id"), arg("finger_id"), arg("success"));
  TRELMOVANE_QUERY(get_stale_data_fingers);
  TRELMOVANE_QUERY(delete_fingers, arg("owned_data_name"));
  // Address records and address lists.
  TRELMOVANE_QUERY(add_address, arg("dataid"), arg("ip"), arg("port"), arg("rsa_pub_key"),
                   arg("digest"), arg("encrypted_address"));
  TRELMOVANE_QUERY(get_encrypted_addresses, arg("dataid"));
  TRELMOVANE_QUERY(get_address_list, arg("data_id"));
  // Leaving `silent` out passes False.
  TRELMOVANE_QUERY(get_address_list_as_dict, arg("data_id"), arg("silent") = false);
  TRELMOVANE_QUERY(try_update_address_list, arg("name"), arg("pub"), arg("address_list"),
                   arg("epoch_time"));
  // The status listings and replica health.
  TRELMOVANE_QUERY(flush_owned_data);
  TRELMOVANE_QUERY(flush_shared_data);
  TRELMOVANE_QUERY(flush_known_nodes);
  TRELMOVANE_QUERY(flush_fingers, arg("name"));
  // Reuses the same Functions object, so the listing functions are registered on the same module
  // as the queries above.
  bind_listings(module, functions);
}

}  // namespace trelmovane::python
