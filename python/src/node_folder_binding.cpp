/*
 * Publishes the names, paths and sizes of a node's files to Python. What depends on a node's
 * directories is registered with on_node(), names worked out from the arguments alone use def(),
 * and fixed names are constants. The functions that read sizes from the disk release the
 * interpreter lock, while those that only build a path or a name keep it.
 */
#include <trelmovane/node_folder.hpp>

#include "module.hpp"
#include "platform/platform.hpp"

namespace trelmovane::python {

namespace {
// Left incomplete, as it serves only as a template argument. The unnamed namespace makes
// Functions<Tag> here a different type from that of another binding file with its own Tag.
struct Tag;
}  // namespace

void bind_node_folder(py::module_& module) {
  namespace m = node_folder;
  using Release = py::call_guard<GilReleased>;
  Functions<Tag> functions(module);
  // The lambda returns UTF-8 text, so Python gets a str; pybind11's own conversion of a
  // std::filesystem::path would give a pathlib.Path.
  functions.on_node(
      "program_directory",
      [](const Node& node) { return platform::utf8_of(node.program_directory()); },
      "The program directory as text: the directory of the running executable (here: of "
      "the Python interpreter), or the directory given to set_program_directory. Raises "
      "OSError when the executable's path cannot be read.");
  // The default node's only: a Node's directories are fixed when it is made.
  module.def("set_program_directory", &m::set_program_directory, py::arg("directory"),
             "Makes `directory` the program directory for every later call, in place of the "
             "executable's directory. Call it before other threads use the library. An empty "
             "path restores the executable's directory.");
  functions.on_node(
      "in_program_directory", &m::in_program_directory, py::arg("local_path"),
      "The program directory joined with `local_path` by the platform's separator, with "
      "every backslash then replaced by a forward slash. An absolute `local_path` replaces "
      "the directory.");
  // The constants are read from the library's header, not written again here, so the Python values
  // follow a change made there.
  functions.constant("kDatabaseFileName", m::kDatabaseFileName);
  functions.on_node("database_file_path", &m::database_file_path,
                    "The node database's path: \"<program directory>/trelmovane.db\".");
  // Works from the given database path alone, so it needs no node and is registered with def().
  // string() makes the result a str.
  functions.def(
      "writers_lock_file",
      [](const std::filesystem::path& database_path) {
        return m::writers_lock_file(database_path).string();
      },
      py::arg("database_path"),
      "The lock file beside a database at `database_path`, in whose order the database's "
      "writers take their turns: \"<database_path>-lock\".");
  functions.constant("kJournalSuffix", m::kJournalSuffix);
  functions.constant("kWriteAheadLogSuffix", m::kWriteAheadLogSuffix);
  functions.constant("kSharedMemorySuffix", m::kSharedMemorySuffix);
  functions.constant("kBuildingDatabasePrefix", m::kBuildingDatabasePrefix);
  functions.on_node("building_database_file_path", &m::building_database_file_path,
                    py::arg("process_id"),
                    "The path under which the process `process_id` builds the node database: "
                    "\"<program directory>/trelmovane.db.building-<process id>\".");
  functions.def("building_database_owner", &m::building_database_owner, py::arg("file_name"),
                doc("node_folder::building_database_owner").c_str());
  functions.constant("kTranslationFolder", m::kTranslationFolder);
  functions.constant("kBuildingTranslationFilePrefix", m::kBuildingTranslationFilePrefix);
  functions.def("building_translation_file_owner", &m::building_translation_file_owner,
                py::arg("file_name"), doc("node_folder::building_translation_file_owner").c_str());
  functions.def("translation_file_name", &m::translation_file_name, py::arg("data_name"),
                doc("node_folder::translation_file_name").c_str());
  functions.def("translation_file", &m::translation_file, py::arg("data_name"),
                doc("node_folder::translation_file").c_str());
  functions.constant("kSecretKeyFile", m::kSecretKeyFile);
  functions.constant("kPublicKeyFile", m::kPublicKeyFile);
  functions.def("owned_data_file", &m::owned_data_file, py::arg("name"),
                "The file of the owned data item `name`: \"data/local/<name>.aes\".");
  functions.constant("kMissingFileWarning", m::kMissingFileWarning);
  // The result of the two sums below when they overflow: compare with it before using a sum as a
  // number of bytes.
  functions.constant("kStorageSizeTooLarge", m::kStorageSizeTooLarge);
  // The common end of the two docstrings below. It starts with a space because it is appended
  // directly to the full stop of their first sentence.
  constexpr const char* walk =
      " The storage walk visits every folder below \"./data/\" top-down and counts the size of "
      "every entry that is neither a folder nor a symbolic link; an entry is owned when its path "
      "begins with \"./data/local\", every other entry is shared. An entry whose size cannot be "
      "taken is left out after printing \"#Warning: database contains missing file: <path>\". A "
      "total beyond the 64-bit range is kStorageSizeTooLarge. Raises OSError only when the "
      "process runs out of file descriptors or memory. Releases the GIL.";
  // The joined docstring is a temporary that lasts until the whole call has returned, which is
  // enough since pybind11 keeps its own copy. Warnings are printed while the lock is released;
  // write_to_sys_stdout() takes it again for itself.
  functions.on_node("shared_storage_size", &m::shared_storage_size, Release(),
                    (std::string("The total size of shared storage, in bytes.") + walk).c_str());
  // The two sums do not overlap: with 10 bytes in data/local/a.aes and 5 bytes in data/b.aes, this
  // one gives 10 and shared_storage_size 5.
  functions.on_node("owned_storage_size", &m::owned_storage_size, Release(),
                    (std::string("The total size of owned storage, in bytes.") + walk).c_str());
  // An empty file and a missing one both give 0 here; only the printed line tells them apart.
  functions.on_node(
      "owned_data_file_size_or_warn", &m::owned_data_file_size_or_warn, py::arg("name"), Release(),
      "\"data/local/<name>.aes\" below the working directory, for storage accounting: 0 "
      "when it is not a file whose size can be taken, after printing \"#Warning: database "
      "contains missing file: data/local/<name>.aes\".");
  // None keeps a missing file apart from an empty one, whose size is 0.
  functions.on_node(
      "owned_data_file_size", &m::owned_data_file_size, py::arg("name"), Release(),
      "\"data/local/<name>.aes\" below the working directory: None when its size cannot "
      "be taken.");
  // Looks below the program directory, not the working directory: for a Node made from two
  // different folders this is another file than the one the two functions above measure.
  functions.on_node(
      "owned_data_file_size_in_program_directory", &m::owned_data_file_size_in_program_directory,
      py::arg("name"), Release(),
      "\"<program directory>/data/local/<name>.aes\": raises OSError naming the file when "
      "its size cannot be taken.");
}

}  // namespace trelmovane::python
