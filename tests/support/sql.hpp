// Statements run on a database file through the SQLite C library, as an
// independent program would: the plumbing of tests and benchmarks that set a
// node database up or read it back without the library under test.
#ifndef TRELMOVANE_TESTS_SUPPORT_SQL_HPP
#define TRELMOVANE_TESTS_SUPPORT_SQL_HPP

#include <filesystem>
#include <string>

namespace trelmovane::testing {

// Runs `statements` (one or more, separated by ';') on the database `file`,
// which is created when it does not exist, each statement committed on its
// own. Returns the rows they produced as the sqlite3 shell lists them: one
// line per row, its columns separated by '|', NULL as nothing.
//   run_sql(db, "SELECT id, pubkey FROM rsa")  ⇒  "1|30820122...\n"
// Throws std::runtime_error with SQLite's message, the file and the
// statements when the file cannot be opened or a statement fails; the
// statements before the failing one stay done.
std::string run_sql(const std::filesystem::path& file, const std::string& statements);

// Drops the ranks of the validated nodes with the triggers that keep them, as
// a database made before them lacks them.
inline constexpr const char* kDropValidatedRanks =
    "DROP TRIGGER validated_node_insert; DROP TRIGGER validated_node_delete; "
    "DROP TRIGGER validated_node_enter; DROP TRIGGER validated_node_leave; "
    "DROP TABLE validated_node;";

// One row, 1, when the ranks of the validated nodes run from 1 without gaps
// and hold each validated node (last_connection_unixtime != 0) once; 0 when
// not.
inline constexpr const char* kValidatedRanksHold =
    "SELECT (SELECT group_concat(nodeid) FROM (SELECT nodeid FROM validated_node ORDER BY "
    "nodeid)) IS (SELECT group_concat(id) FROM (SELECT id FROM node WHERE "
    "last_connection_unixtime != 0 ORDER BY id)) AND (SELECT COUNT(*) = IFNULL(MAX(rank), 0) AND "
    "IFNULL(MIN(rank), 1) = 1 FROM validated_node)";

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_SQL_HPP
