// The node's status listings.
// Console listings of the node's state for the operator. They only read: they
// change nothing in the database or on disk. Each line is printed whole and
// flushed; lines that the lookups they call print (the missing-file warning of
// the storage accounting) come out before the line they concern. Rows are
// listed in the order the database yields them. Tabs and spaces below are
// exact; "\t" is one tab.
//
// A column printed as stored is written as its text form: integers in
// decimal, text and blobs as they are, real numbers in their shortest exact
// decimal form, and a column that holds no value (SQL NULL) as "none". A
// lookup that finds nothing (an item deleted while the listing runs) is
// written as "none" too.
//
// Part of database_query: database_query.hpp includes this header with the
// five others and says how every query connects, commits and fails.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_LISTINGS_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_LISTINGS_HPP

#include <string_view>

namespace trelmovane::database_query {

// Prints the owned data items with their finger counts and file sizes:
//   "Owned data: <number of items>"
//   "<fingers> <Name>    <version>   <Original file/folder name>   <size> "
// then one line per item:
//   "<count>/<wanted> \t  [<name>]  \t<data_version> \t <originalfilename>  \t <size text>"
// e.g. "3/10 \t  [report]  \t2 \t report.pdf  \t 1.5 KiloBytes". <count> is the
// number of fingers at the item's highest finger version
// (get_number_of_fingers), <wanted> its get_wanted_fingers, <size text> the
// human_readable_file_size of accept_swicharoo::get_owned_file_size (0 Bytes,
// after its warning, for a missing file).
void flush_owned_data();

// Prints one line with the number of shared items and the total size of
// shared storage (accept_swicharoo::get_shared_files_size):
//   "Number of shared data: 4   Total size: 1.5 MegaBytes"
// (three spaces before "Total size:"). The storage walk's warnings come first.
void flush_shared_data();

// Prints the known nodes grouped by connection quality:
//   "Good nodes: <n>  (If any, they will be listed below)"
//   "New or bad nodes: <n>  (We have tried but never achieved a connection to these nodes)"
//   "Never connected to nodes: <n>  (Debug nodes, not yet checked out nodes...)"
//   ""
//   "Good nodes:"
// then one line per good node (tried, with more tries than fails):
//   "Node: address=<ip>:<port> tries/fails: <tries>/<fails> [<rate>% success]"
// New or bad nodes were tried and never answered (tries = fails > 0); never
// connected nodes have no tries. The rate is 100 × (tries − fails) ÷ tries
// cut (not rounded) to two decimals and written with at least one of them:
// 1/0 ⇒ "100.0", 2/1 ⇒ "50.0", 3/2 ⇒ "33.33", 8/7 ⇒ "12.5". A node whose
// counters hold no integers gives no rate, written "---".
void flush_known_nodes();

// Prints the fingers, of every version, of the owned item named `name`:
//   "name id  nodeid  version   tries/fails [%]   <last successful finger connection>"
// then per finger the values joined by single spaces:
//   "<name> : <id> <nodeid> <data_version> <tries>/<fails> <percent> <last success>"
// e.g. "report : 7 12 1 3/1 66% 2024-05-01 12:00:00". <percent> is
// 100 × (tries − fails) ÷ tries with the fraction dropped, followed by "%";
// "---" when the finger has no tries or a counter holds no integer. The last
// column is 0 until a connection succeeded. When no owned item has that name,
// prints only "Unknown data: <name>".
void flush_fingers(std::string_view name);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_LISTINGS_HPP
