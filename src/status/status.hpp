// The status command: the node's state for its operator, read from the node
// database and the data folder of the node folder that holds the program.
#ifndef TRELMOVANE_SRC_STATUS_STATUS_HPP
#define TRELMOVANE_SRC_STATUS_STATUS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/node_place.hpp"

namespace trelmovane::status {

// Exit statuses besides 0: a finding the operator must act on (an unknown
// item, an item lacking copies), a command line status does not understand,
// and a damaged node database (command_main tells it apart from other errors).
inline constexpr int kFinding = 1;
inline constexpr int kUsageError = 2;
// The node database is damaged: SQLite finds its file malformed or no database.
inline constexpr int kDamagedDatabase = 3;

// A size in bytes from its text: a whole number, optionally followed (with or
// without a space) by a unit B, K/KB/KiB, M/MB/MiB, G/GB/GiB or T/TB/TiB in
// any letter case. Units are powers of 1024, as the node's settings and size
// texts count: "1536" ⇒ 1536, "10MB" ⇒ 10485760, "2 k" ⇒ 2048. None for any
// other text and for sizes beyond the 64-bit range.
std::optional<std::int64_t> parse_size(std::string_view text);

// Runs the command for `arguments` (without the program name) and returns its
// exit status. The copy in a node folder (`form` node_copy, "status") reads
// the node of the program's folder; the installed "trelmovane-status" takes
// --node DIR besides, the current folder by default, and prints its usage
// line after the reason of a usage error. The forms are those of its help
// text (status --help):
//   {}                       the owned data listing, the shared data summary
//                            and the node listing, separated by empty lines; 0
//   {"fingers", NAME}        the finger listing of the owned item NAME; 0, or
//                            kFinding with "Unknown data: NAME" when there is
//                            no such item
//   {"health"}               the replica health of every owned item; 0 when
//                            each has its wanted copies, else kFinding
//   {"swap", THEIR [, OUR]}  the swap decision for those sizes with its
//                            reasons; 0
//   "--json" with any of these, or "--metrics" alone: the figures as one JSON
//   document or as Prometheus metrics
//   {"--help"}, {"-h"}       the help on standard output; 0
//   anything else            "<name>: <reason>" on standard error; kUsageError
// Database texts are shown escaped (see escape.hpp). Lines that the library
// prints while the figures are read (missing files, missing settings) come
// before the text they concern, or on standard error beside JSON and metrics.
// The data folder measured is the one beside the database, in the node
// folder, wherever the command is started; no directory of the process
// changes. A node folder in a folder of the system's packages is refused
// (Error). The installed command takes --node more than once to report
// several nodes, each in turn and labelled with its folder
// (several_nodes.hpp); its exit status is then the highest of theirs. Reads only: it writes
// nothing to the database or the disk. A missing node database prints
// "<name>: no node database at <path>" on standard error, then "The database
// does not exist. Try using generate_database", and ends the process with
// status -2. Database and file errors are thrown.
int run(const std::vector<std::string_view>& arguments,
        command::Form form = command::Form::node_copy);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_STATUS_HPP
