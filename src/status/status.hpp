// The status command: the node's state for its operator, read from the node
// database and the data folder of the node folder that holds the program.
#ifndef TRELMOVANE_SRC_STATUS_STATUS_HPP
#define TRELMOVANE_SRC_STATUS_STATUS_HPP

#include <iosfwd>
#include <string_view>
#include <vector>

namespace trelmovane::status {

// Exit status of a command line that status does not understand.
inline constexpr int kUsageError = 2;

// The help text, one line break after each line.
void print_help(std::ostream& out);

// Runs the command for `arguments` (without the program name) and returns its
// exit status:
//   {}                   the owned data listing, the shared data summary and
//                        the node listing, separated by empty lines; 0
//   {"fingers", NAME}    the finger listing of the owned item NAME; 0
//   {"--help"}, {"-h"}   the help on standard output; 0
//   anything else        a line naming the problem and the help on standard
//                        error; kUsageError
// Before reading, makes the program directory the working directory, so that
// the data folder measured is the one beside the database. Reads only: it
// writes nothing to the database or the disk. A missing node database prints
// "The database does not exist. Try using generate_database" and ends the
// process with status -2. Database and file errors are thrown.
int run(const std::vector<std::string_view>& arguments);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_STATUS_HPP
