// The node's status listings, as data and as the console lines the operator reads.
//
// Each listing is read by one function as data (read_owned_data,
// get_shared_summary, read_known_nodes, read_fingers), which the flush_*
// operations print and other hosts (the status command, the Python module)
// render their own way. They only read: they change nothing in the database
// or on disk.
//
// Reading. A listing runs the statements that its operation names below,
// with the same values bound and the per-item lookups included, on one
// connection of its own, each prepared once and run again for every item and
// every batch. It reads its rows in the order of their key (the
// table's id, the order in which the database returns the statements below),
// in batches of a few hundred rows: each statement names the key range and
// the size of its batch ("... AND id > ? AND id <= ? ORDER BY id LIMIT ?").
// Each batch, its records' lookups included, is read in one short read
// transaction of its own and then handed out (Listing below). Between two
// records, in a loop's body, after a break and while a listing is kept
// unread, the listing holds no read of the database: writers (another
// process, another thread, the loop's own writes) never wait on it, and the
// memory it uses stays the same however many rows there are.
//
// What a caller may rely on when the node database is written while a
// listing is read:
//  - A listing's counts (OwnedData::item_count, NodeGroups) and its first
//    batch come from one read: they agree whenever nothing is written while
//    the listing is read. Each record is read whole in one read, with its
//    lookups.
//  - A row is handed out at most once, in key order. A row that belongs to
//    the listing from its start to its end is handed out exactly once, with
//    what it holds when its batch is read.
//  - The listing ends at the largest key it found when it started: rows
//    added after that (new rows take larger keys) are not handed out, so a
//    loop that adds rows as it reads ends.
//  - Below that key, a row deleted before its batch is read is left out, and
//    in the node listing a node that leaves the good nodes before its batch
//    is read is left out and one that joins them is handed out: only then
//    does the number of records differ from the count. A row changed after
//    its batch was read is handed out as it was read.
//
// Part of database_query: database_query.hpp includes this header with the
// others and says how every query fails.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_LISTINGS_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_LISTINGS_HPP

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trelmovane/node.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::database_query {

// The records of one listing, read from the node database in batches as they
// are asked for (see the file comment). Holds the listing's connection, but no
// read transaction, until the last record has been handed out, close() is
// called or the listing is released. Movable, not copyable; not to be used by
// two threads at once.
//   for (const OwnedItem& item : owned.items) { ... }
template <class Record>
class Listing {
 public:
  // What reads the records; the functions below make one.
  class Source {
   public:
    virtual ~Source() = default;
    // The next record, or none after the last.
    virtual std::optional<Record> next() = 0;
  };

  explicit Listing(std::unique_ptr<Source> source) noexcept : source_(std::move(source)) {}

  // The next record; none once every record has been handed out, and from
  // then on the listing holds nothing of the database. Throws DatabaseError
  // when a row cannot be read, and closes the listing.
  std::optional<Record> next() {
    if (!source_) return std::nullopt;
    std::optional<Record> record;
    try {
      record = source_->next();
    } catch (...) {
      source_.reset();
      throw;
    }
    if (!record) source_.reset();
    return record;
  }

  // Closes the listing's connection before the last record; next() then
  // gives none.
  void close() noexcept { source_.reset(); }

  // An input iterator over the records that are left, for range-for.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    using pointer = const Record*;
    using reference = const Record&;

    iterator() = default;
    explicit iterator(Listing* listing) : listing_(listing) { ++*this; }
    const Record& operator*() const { return *record_; }
    const Record* operator->() const { return &*record_; }
    iterator& operator++() {
      record_ = listing_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !record_.has_value(); }

   private:
    Listing* listing_ = nullptr;
    std::optional<Record> record_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  std::unique_ptr<Source> source_;
};

// --- Owned data ------------------------------------------------------------------------

// An owned data item with the figures of the owned data listing: the columns
// of "SELECT id, name, originalfilename, data_version FROM data_owned" as
// stored, then what the item's lookups give, in the order they are made.
struct OwnedItem {
  std::int64_t id = 0;
  Value name;
  Value originalfilename;
  Value data_version;
  // The item's wanted_fingers as stored ("SELECT wanted_fingers FROM
  // data_owned WHERE id = ?"); get_wanted_fingers keeps only an integer.
  Value wanted_fingers;
  // get_number_of_fingers(id): the fingers that hold the item's highest finger
  // version.
  std::int64_t fingers = 0;
  // The size of "data/local/<name>.aes" below the working directory (symbolic
  // links followed, one stat); none when it is not a file whose size can be
  // taken, or when the name holds no text or holds a NUL (no file bears such
  // a name; the item is listed all the same). Nothing is printed for a
  // missing file: flush_owned_data prints its warning.
  std::optional<std::int64_t> file_size;
};

struct OwnedData {
  // The number of items when the listing started: the number of records in
  // `items` unless items are deleted meanwhile (see Reading above).
  std::int64_t item_count = 0;
  Listing<OwnedItem> items;
};

// The owned data items, in the order the database returns them, with their
// number first. A missing node database ends the process with status -2;
// DatabaseError for other database failures.
OwnedData read_owned_data();
OwnedData read_owned_data(const Node& node);

// Prints the owned data items with their finger counts and file sizes
// (read_owned_data):
//   "Owned data: <number of items>"
//   "<fingers> <Name>    <version>   <Original file/folder name>   <size> "
// then one line per item:
//   "<count>/<wanted> \t  [<name>]  \t<data_version> \t <originalfilename>  \t <size text>"
// e.g. "3/10 \t  [report]  \t2 \t report.pdf  \t 1.5 KiloBytes". <count> is the
// number of fingers at the item's highest finger version
// (get_number_of_fingers), <wanted> its wanted_fingers as stored, <size text> the
// human_readable_file_size of the item's file size. A missing file reads
// "0 Bytes", after the line "#Warning: database contains missing file:
// data/local/<name>.aes", escaped as every line is (a NUL in a name reads
// \x00).
void flush_owned_data();
void flush_owned_data(const Node& node);

// --- Shared data -----------------------------------------------------------------------

struct SharedSummary {
  std::int64_t item_count = 0;  // the rows of "SELECT id FROM data_shared"
  std::int64_t size = 0;        // node_folder::shared_storage_size()
  // The storage walk's warnings, as printed, in order (node_folder.hpp):
  //   "#Warning: database contains missing file: ./data/7/abc"
  std::vector<std::string> warnings;
};

// Counts the shared items, then measures shared storage; the storage walk
// prints its warnings (node_folder.hpp) as it meets them, and the summary
// carries them too.
SharedSummary get_shared_summary();
SharedSummary get_shared_summary(const Node& node);

// Prints one line with the number of shared items and the total size of
// shared storage (get_shared_summary):
//   "Number of shared data: 4   Total size: 1.5 MegaBytes"
// (three spaces before "Total size:"). The storage walk's warnings come first.
void flush_shared_data();
void flush_shared_data(const Node& node);

// --- Known nodes -----------------------------------------------------------------------

// The number of nodes in each group of the node listing:
//   good             "SELECT COUNT (*) FROM node WHERE connection_tries >
//                    connection_fails AND connection_tries > 0": tried, with
//                    more tries than fails
//   new_or_bad       "SELECT COUNT (*) FROM node WHERE connection_tries =
//                    connection_fails AND connection_tries > 0": tried and
//                    never answered
//   never_connected  "SELECT COUNT (*) FROM node WHERE connection_tries = 0"
struct NodeGroups {
  std::int64_t good = 0;
  std::int64_t new_or_bad = 0;
  std::int64_t never_connected = 0;
};

// A good node: ip, port, connection_tries, connection_fails as stored.
struct GoodNode {
  Value ip;
  Value port;
  Value connection_tries;
  Value connection_fails;
};

struct KnownNodes {
  NodeGroups groups;
  // "SELECT ip, port, connection_tries, connection_fails FROM node WHERE
  // connection_tries > connection_fails AND connection_tries > 0", in the
  // order the database returns them (key order): groups.good of them, unless
  // nodes leave the group meanwhile (see Reading above).
  Listing<GoodNode> good_nodes;
};

// The node groups and the good nodes. A missing node database ends the
// process with status -2; DatabaseError for other database failures.
KnownNodes read_known_nodes();
KnownNodes read_known_nodes(const Node& node);

// Prints the known nodes grouped by connection quality (read_known_nodes):
//   "Good nodes: <n>  (If any, they will be listed below)"
//   "New or bad nodes: <n>  (We have tried but never achieved a connection to these nodes)"
//   "Never connected to nodes: <n>  (Debug nodes, not yet checked out nodes...)"
//   ""
//   "Good nodes:"
// then one line per good node:
//   "Node: address=<ip>:<port> tries/fails: <tries>/<fails> [<rate>% success]"
// The rate is 100 × (tries − fails) ÷ tries cut (not rounded) to two
// decimals and written with at least one of them: 1/0 ⇒ "100.0",
// 2/1 ⇒ "50.0", 3/2 ⇒ "33.33", 8/7 ⇒ "12.5". A node whose counters give no
// meaningful rate (see below) shows "---".
void flush_known_nodes();
void flush_known_nodes(const Node& node);

// --- Fingers of one item ---------------------------------------------------------------

// A finger of the finger listing: "SELECT id, nodeid, data_version,
// connection_tries, connection_fails, last_connection_unixtime FROM finger
// WHERE dataid = ?", as stored. last_connection_unixtime is the integer 0
// until a connection succeeded.
struct FingerRecord {
  Value id;
  Value nodeid;
  Value data_version;
  Value connection_tries;
  Value connection_fails;
  Value last_connection_unixtime;
};

// The fingers, of every version, of the owned item named `name`
// (get_link_dataid_by_name), in the order the database returns them; none
// when no owned item bears that name. A missing node database ends the
// process with status -2; DatabaseError for other database failures.
std::optional<Listing<FingerRecord>> read_fingers(std::string_view name);
std::optional<Listing<FingerRecord>> read_fingers(const Node& node, std::string_view name);

// Prints the fingers of the owned item named `name` (read_fingers):
//   "name id  nodeid  version   tries/fails [%]   <last successful finger connection>"
// then per finger the values joined by single spaces:
//   "<name> : <id> <nodeid> <data_version> <tries>/<fails> <percent> <last success>"
// e.g. "report : 7 12 1 3/1 66% 2024-05-01 12:00:00". <percent> is
// 100 × (tries − fails) ÷ tries with the fraction dropped, followed by "%";
// "---" when the finger has no tries or its counters give no meaningful
// share (see below). When no
// owned item has that name, prints only "Unknown data: <name>".
void flush_fingers(std::string_view name);
void flush_fingers(const Node& node, std::string_view name);

// --- How the flush_* operations write -------------------------------------------------
// Each line is printed whole and flushed, as the listing is read. A column
// printed as stored is written as its text form: integers in decimal, text and
// blobs as they are, real numbers in their shortest exact decimal form, and a
// column that holds no value (SQL NULL) as "none". Texts come from peers and
// the database: every byte that a terminal could take as a command (the
// controls, bytes that are not UTF-8) is written as \xHH, and a backslash is
// doubled, so that an escape is never mistaken for the same characters stored
// in a name: a name holding ESC reads "a\x1b", one holding the four
// characters \x1b reads "a\\x1b". The name given to flush_fingers is written
// the same way. The status command's text form writes these same lines.
// A success share is shown only for counters from which it means something:
// integers with tries > 0 and 0 <= fails <= tries; any other pair (a negative
// count, more fails than tries) shows "---", as a finger without tries does.
// Tabs and spaces above are exact; "\t" is one tab.

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_LISTINGS_HPP
