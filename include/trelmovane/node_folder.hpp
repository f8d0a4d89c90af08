// Every file and folder of a node, and the sizes of its stored data.
//
// A node's files have two bases:
//  - the program directory (the directory of the running executable, or the
//    one a host sets): the node database, its writers' lock file, and every
//    file opened as a database;
//  - the working directory: the translation folder "trans", the key files
//    "secret_key" and "public_key", and the data folder "data/" with the
//    owned data files "data/local/<data name>.aes".
// The two coincide when the node runs in its program directory, as the setup
// notice asks. Each question below that depends on a base has two forms: one
// whose first parameter is the Node asked about (its bases, node.hpp), and one
// without, on the default node: the program directory below and the
// process's working directory. Every name below is the one place where that name is spelled.
//
// Paths are text in UTF-8 with "/" between their parts, as the node's
// messages print them; on Windows the program directory keeps its own
// separators.
//
// A text that becomes a path here (a local path, a data name) and holds a NUL
// character is refused with std::invalid_argument before any file is looked
// at: the system would take the NUL as the end of the name, and
// owned_data_file_size("notes.txt\0") would size data/local/notes.txt.
#ifndef TRELMOVANE_NODE_FOLDER_HPP
#define TRELMOVANE_NODE_FOLDER_HPP

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "trelmovane/node.hpp"

namespace trelmovane::node_folder {

// --- The program directory ---------------------------------------------------------

// The program directory as text: the directory of the running executable
// (/proc/self/exe on Linux, GetModuleFileNameW on Windows), or the directory
// given to set_program_directory. Throws std::filesystem::filesystem_error
// when the executable's path cannot be read.
std::string program_directory();

// Makes `directory` the program directory for every later call, in place of
// the executable's directory. For programs that embed the library with their
// files elsewhere, and for tests. Call it before other threads use the
// library. An empty path restores the executable's directory.
void set_program_directory(const std::filesystem::path& directory);

// The program directory joined with `local_path` by the platform's separator,
// with every backslash then replaced by a forward slash. An absolute
// `local_path` replaces the directory, as in ordinary path joining:
//   in_program_directory("data/local/") ⇒ "<program directory>/data/local/"
std::string in_program_directory(std::string_view local_path);
std::string in_program_directory(const Node& node, std::string_view local_path);

// --- In the program directory --------------------------------------------------------

// The node database: "trelmovane.db".
inline constexpr char kDatabaseFileName[] = "trelmovane.db";

// The node database's path: "<program directory>/trelmovane.db", with the
// program directory's own separators.
std::string database_file_path();
std::string database_file_path(const Node& node);

// The lock file beside a database at `database_path`, in whose order the
// database's writers take their turns: "<database_path>-lock".
std::filesystem::path writers_lock_file(const std::filesystem::path& database_path);

// What SQLite appends to a database's name for the files it keeps beside it:
// the rollback journal, written while a transaction changes the database, and
// the write-ahead log and its shared-memory index of a database in WAL mode.
inline constexpr char kJournalSuffix[] = "-journal";
inline constexpr char kWriteAheadLogSuffix[] = "-wal";
inline constexpr char kSharedMemorySuffix[] = "-shm";

// A new node database is built beside its final name, under a name that
// this prefix and the building process's id make, and takes its final name
// once whole: "trelmovane.db.building-4711".
inline constexpr char kBuildingDatabasePrefix[] = "trelmovane.db.building-";

// The path under which the process `process_id` builds the node database:
// "<program directory>/trelmovane.db.building-<process id>".
std::string building_database_file_path(std::int64_t process_id);
std::string building_database_file_path(const Node& node, std::int64_t process_id);

// The id of the process that builds the node database under the file name
// `file_name` (a name in the program directory, without its folder): the
// database being built or one of SQLite's files beside it.
//   "trelmovane.db.building-4711"          ⇒ 4711
//   "trelmovane.db.building-4711-journal"  ⇒ 4711 (also "-wal", "-shm")
//   "trelmovane.db.building-0471", "trelmovane.db", "notes.txt" ⇒ none
// Ids are written without leading zeros and have at most nine digits.
std::optional<std::int64_t> building_database_owner(std::string_view file_name);

// --- In the working directory ---------------------------------------------------------

// The address translation folder: "trans".
inline constexpr char kTranslationFolder[] = "trans";

// The file name of the translation file of the data item `data_name`:
//   "photos" ⇒ "photos_tr.atf"
std::string translation_file_name(std::string_view data_name);

// A new translation file is built in the folder of its name, under a name
// that this prefix, the building process's id and a number of that build
// make, and takes its own name once whole:
// "trans/.building-4711-16045690984503098046".
inline constexpr char kBuildingTranslationFilePrefix[] = ".building-";

// The id of the process that builds a translation file under the file name
// `file_name` (a name in a folder of the translation folder, without its
// folder): the file being built or SQLite's files beside it.
//   ".building-4711-16045690984503098046"          ⇒ 4711
//   ".building-4711-16045690984503098046-journal"  ⇒ 4711 (also "-wal", "-shm")
//   ".building-4711", ".building-0471-5", ".building-4711-x", "photos_tr.atf" ⇒ none
// Ids are written as building_database_owner reads them; the build's number
// has at most twenty digits.
std::optional<std::int64_t> building_translation_file_owner(std::string_view file_name);

// The translation file of the data item `data_name`, relative to the working
// directory (and, opened as a database, to the program directory): the
// translation folder and the file name joined by "/" on every system:
//   "photos" ⇒ "trans/photos_tr.atf",  "2024/photos" ⇒ "trans/2024/photos_tr.atf"
// Throws std::invalid_argument when the path would leave the translation
// folder ("../x", "/x", "a/../../x", and "C:x" on Windows) or `data_name` holds a NUL
// character, and when the file or its SQLite journal cannot exist: a part of
// the path longer than 255 bytes, counting kJournalSuffix after the file name
// (a data name of more than 240 bytes without "/").
std::string translation_file(std::string_view data_name);

// The key files of the node's identity, as hex text.
inline constexpr char kSecretKeyFile[] = "secret_key";
inline constexpr char kPublicKeyFile[] = "public_key";

// The file of the owned data item `name`: "data/local/<name>.aes".
std::string owned_data_file(std::string_view name);

// --- Sizes ----------------------------------------------------------------------------
// The storage walk visits every folder below "./data/" top-down. It counts the
// size of every entry that is neither a folder nor a symbolic link. Symbolic
// links (to files, to folders, broken) are counted nowhere and never followed;
// a folder that cannot be listed is skipped silently; without a data folder
// the total is 0. An entry is owned when its path text "./data/<path below
// data>" begins with "./data/local", so data/localnotes.txt and data/local2/x
// are owned too; every other entry is shared.
//
// An entry whose size cannot be taken (it vanished after its folder was
// listed, or its folder may be listed but not searched) is left out, after
// printing "#Warning: database contains missing file: <path>", e.g.
//   "#Warning: database contains missing file: ./data/7/abc".
// A total beyond the 64-bit range is the largest 64-bit number (see
// kStorageSizeTooLarge), never a number that wrapped around.
// Throws std::system_error only when the process runs out of file
// descriptors or memory, where a silent skip would give a wrong total.

// What the size questions print before the path of a file they cannot size.
inline constexpr char kMissingFileWarning[] = "#Warning: database contains missing file:";

// The total size of shared storage, in bytes.
std::int64_t shared_storage_size();
std::int64_t shared_storage_size(const Node& node);

// The total size of owned storage, in bytes.
std::int64_t owned_storage_size();
std::int64_t owned_storage_size(const Node& node);

// What a storage total reads when the sizes it adds do not fit in 64 bits:
// no stored total is this large, so a caller that meets it knows the total
// only to be at least this.
inline constexpr std::int64_t kStorageSizeTooLarge = std::numeric_limits<std::int64_t>::max();

// The size of an owned data file, three ways, each for the question its
// caller asks (symbolic links followed in all):

// "data/local/<name>.aes" below the working directory, for storage
// accounting: 0 when it is not a file whose size can be taken, after printing
// "#Warning: database contains missing file: data/local/<name>.aes".
std::int64_t owned_data_file_size_or_warn(std::string_view name);
std::int64_t owned_data_file_size_or_warn(const Node& node, std::string_view name);

// "data/local/<name>.aes" below the working directory, for listings that
// report a missing file themselves: none when its size cannot be taken.
std::optional<std::int64_t> owned_data_file_size(std::string_view name);
std::optional<std::int64_t> owned_data_file_size(const Node& node, std::string_view name);

// "<program directory>/data/local/<name>.aes", for the swap candidate
// selection, which must not offer a file it does not have: throws
// std::filesystem::filesystem_error naming the file when its size cannot be
// taken.
std::int64_t owned_data_file_size_in_program_directory(std::string_view name);
std::int64_t owned_data_file_size_in_program_directory(const Node& node, std::string_view name);

}  // namespace trelmovane::node_folder

#endif  // TRELMOVANE_NODE_FOLDER_HPP
