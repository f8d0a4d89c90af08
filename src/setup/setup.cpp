#include "setup/setup.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "crypto/keys.hpp"
#include "crypto/openssl.hpp"
#include "detail/console.hpp"
#include "node/node_state.hpp"
#include "platform/platform.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/registry/address_registry.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/generate_database.hpp"
#include "trelmovane/util/helpers.hpp"
#include "util/ip_responder.hpp"
#include "util/text.hpp"

namespace trelmovane::setup {
namespace {

using node_folder::kPublicKeyFile;
using node_folder::kSecretKeyFile;
constexpr int kIdentityKeyBits = 4096;
// The access of a new file before the umask applies: read and write for all.
constexpr auto kNewFileAccess = static_cast<std::filesystem::perms>(0666);
// The files that a run replaces through a temporary file beside them.
constexpr std::string_view kReplacedFiles[] = {kSecretKeyFile, kPublicKeyFile};

// The process that left `name` behind: a database being built (with its
// journal) or a temporary file of a file that a run replaces. None for any
// other name: only names that this program writes are ever removed.
std::optional<std::int64_t> leftover_owner(std::string_view name) {
  if (std::optional<std::int64_t> builder = node_folder::building_database_owner(name)) {
    return builder;
  }
  for (const std::string_view replaced : kReplacedFiles) {
    if (std::optional<std::int64_t> writer = platform::temporary_file_owner(name, replaced)) {
      return writer;
    }
  }
  return std::nullopt;
}

// The process that a file's name says left it behind, or none.
using LeftoverOwner = std::optional<std::int64_t> (*)(std::string_view name);

// Removes the files of `listing` (the folder `folder`) that `owner_of` names
// as left by a process that no longer runs, and returns the names of its
// subfolders (and of the entries that may be ones). Files of a process that
// still runs stay: it may be writing them. Removal is a courtesy: a file that
// cannot be removed (a read-only folder) stays without complaint.
std::vector<std::string> remove_ended(platform::Folder& listing,
                                      const std::filesystem::path& folder, LeftoverOwner owner_of) {
  std::vector<std::string> ended;
  std::vector<std::string> subfolders;
  while (const std::optional<platform::FolderEntry> entry = listing.next_entry()) {
    // A listing that does not know an entry's type may hold a folder there.
    if (entry->type == platform::EntryType::folder || entry->type == platform::EntryType::unknown) {
      subfolders.emplace_back(entry->name);
    }
    if (entry->type == platform::EntryType::folder) continue;
    const std::optional<std::int64_t> owner = owner_of(entry->name);
    if (owner && !platform::process_exists(*owner)) ended.emplace_back(entry->name);
  }
  for (const std::string& name : ended) {
    platform::remove_quietly(folder / platform::path_from_utf8(name));
  }
  return subfolders;
}

// Removes what runs that were killed left in `folder`.
void remove_leftovers(const std::filesystem::path& folder) {
  std::optional<platform::Folder> listing = platform::Folder::open(folder);
  if (listing) remove_ended(*listing, folder, leftover_owner);
}

// Removes the translation files that builds which ended on the way left in
// `listing` (the folder `folder`) and every folder below it: a data name
// with "/" places its file in a folder of the translation folder. Links to
// folders are not followed.
void remove_translation_leftovers(platform::Folder& listing, const std::filesystem::path& folder) {
  for (const std::string& name :
       remove_ended(listing, folder, node_folder::building_translation_file_owner)) {
    if (std::optional<platform::Folder> subfolder = listing.open_subfolder(name)) {
      remove_translation_leftovers(*subfolder, folder / platform::path_from_utf8(name));
    }
  }
}

// The translation files are built below the program directory, where they
// are opened as databases, and never through a symbolic link
// (address_registry.hpp): a link at trans is not followed either.
void remove_translation_leftovers(const std::filesystem::path& database_folder) {
  const std::filesystem::path translations =
      database_folder / platform::path_from_utf8(node_folder::kTranslationFolder);
  if (platform::is_symbolic_link(translations)) return;
  if (std::optional<platform::Folder> listing = platform::Folder::open(translations)) {
    remove_translation_leftovers(*listing, translations);
  }
}

// The node's two folders: where the database lives (the program directory)
// and where the key files and trans/ do (the working directory). Usually one
// folder.
struct NodeFolders {
  std::filesystem::path database;
  std::filesystem::path working;

  bool split() const { return database != working; }
};

NodeFolders node_folders(const Node& node) {
  return {std::filesystem::canonical(node.state().program_directory()),
          std::filesystem::canonical(node.state().in_working_directory("."))};
}

// A node copy of setup run from another folder puts the node in two: said in
// a line of its own, after the notice, so that the operator finds both.
void print_split(const NodeFolders& folders) {
  detail::print_words("setup: the node database is in", platform::utf8_of(folders.database) + ";",
                      "secret_key, public_key and trans/ are in the current folder",
                      platform::utf8_of(folders.working));
}

// How long a run waits for another run that holds the node folder.
constexpr auto kOtherRunPatience = std::chrono::seconds(60);

// Makes this run the only one in the node folder until the lock goes: the run
// lock of the writers' lock file beside the database, which only the node's
// user can open (see FileLock). Another run that holds it is waited for
// within kOtherRunPatience, saying so once. Where no lock file can be made (a
// read-only folder, a full disk), the run goes on without: the database's own
// steps then report what stops it.
std::optional<platform::FileLock> lock_node_folder(const Node& node) {
  const std::filesystem::path path = node_folder::writers_lock_file(
      platform::path_from_utf8(node_folder::database_file_path(node)));
  const std::string lock_file = platform::utf8_of(path);
  try {
    std::optional<platform::FileLock> lock =
        platform::FileLock::acquire_run_lock(path, std::chrono::steady_clock::now());
    if (lock) return lock;
    detail::print_line("setup: another setup run is using this node (lock file " + lock_file +
                       "); waiting for it to end, at most " +
                       std::to_string(kOtherRunPatience.count()) + " seconds");
    lock = platform::FileLock::acquire_run_lock(
        path, std::chrono::steady_clock::now() + kOtherRunPatience);
    if (lock) return lock;
  } catch (const platform::LockFileUnavailable&) {
    return std::nullopt;
  }
  throw Error("another setup run still uses this node after " +
              std::to_string(kOtherRunPatience.count()) + " seconds (lock file " + lock_file +
              "); run setup again once it has ended");
}

void create_translation_folder(const Node& node) {
  platform::make_folders(
      node.state().in_working_directory(platform::path_from_utf8(node_folder::kTranslationFolder)));
}

void create_database_when_missing(const Node& node) {
  if (database_connection::database_exists(node)) return;
  detail::print_line("setup: generate database");
  generate_database::create_software_database(node);
}

// The database holds the private key: nobody but its owner may read it, also
// where an older run or another program left it readable by others. The
// journals that SQLite makes beside it take its access.
void restrict_database_to_owner(const Node& node) {
  if (database_connection::database_exists(node)) {
    platform::restrict_to_owner(platform::path_from_utf8(node_folder::database_file_path(node)));
  }
}

struct KeyFiles {
  std::string secret;
  std::string public_text;
};

// The text of a key file, or none when nothing stands at its name. Anything
// but a readable regular file holding text stops the run; nothing that stands
// there is opened in a way that could wait (a pipe, say).
std::optional<std::string> read_key_file(const Node& node, const char* name) {
  const std::filesystem::path file = node.state().in_working_directory(name);
  if (!platform::exists(file)) {
    if (!platform::is_symbolic_link(file)) return std::nullopt;
    throw FormatError(std::string("the key file ") + name +
                      " is a symbolic link that leads nowhere");
  }
  if (!platform::is_regular_file(file)) {
    throw FormatError(std::string("the key file ") + name + " is not a regular file");
  }
  std::string text = platform::read_file(file, detail::kMaxKeyFileSize);
  if (!detail::is_valid_utf8(text)) {
    throw FormatError(std::string("the key file ") + name + " does not hold text");
  }
  return text;
}

// Stops the run unless `files` hold one key pair: a private key in secret_key
// and, in public_key, the public key that belongs to it.
void check_key_pair(const KeyFiles& files) {
  for (const auto& [name, text] :
       {std::pair{kSecretKeyFile, &files.secret}, std::pair{kPublicKeyFile, &files.public_text}}) {
    if (text->empty()) throw FormatError(std::string("the key file ") + name + " is empty");
  }
  rsa_helper::Key private_key;
  try {
    private_key = rsa_helper::import_hex_key(files.secret);
  } catch (const std::exception& error) {
    throw FormatError(std::string("the key file ") + kSecretKeyFile +
                      " holds no usable key: " + error.what());
  }
  if (!detail::has_private_half(private_key.get())) {
    throw FormatError(std::string("the key file ") + kSecretKeyFile +
                      " holds a public key, not a private one");
  }
  Bytes public_der;
  try {
    public_der = detail::from_hex(files.public_text);
  } catch (const std::exception& error) {
    throw FormatError(std::string("the key file ") + kPublicKeyFile +
                      " holds no hex key text: " + error.what());
  }
  if (public_der != detail::public_key_der(private_key.get())) {
    throw FormatError(std::string("the key file ") + kPublicKeyFile +
                      " does not hold the public key of the private key in " + kSecretKeyFile);
  }
}

// Both key files when both exist, checked to form one pair; none when either
// is missing (public_key is not looked at without secret_key).
std::optional<KeyFiles> read_key_files(const Node& node) {
  std::optional<std::string> secret = read_key_file(node, kSecretKeyFile);
  if (!secret) return std::nullopt;
  std::optional<std::string> public_text = read_key_file(node, kPublicKeyFile);
  if (!public_text) return std::nullopt;
  KeyFiles files{std::move(*secret), std::move(*public_text)};
  check_key_pair(files);
  return files;
}

void generate_identity(const Node& node) {
  detail::print_line("setup: generate RSA keys");
  const rsa_helper::KeyPair pair = rsa_helper::generate_rsa_keypair(kIdentityKeyBits);
  const detail::SecretText private_hex = detail::private_key_hex_text(pair.private_key);
  const std::string public_hex = rsa_helper::public_key_hex(pair.public_key);
  // The key files come before the database row, each replaced whole, and a
  // stale public_key goes first: a run killed on the way leaves no pair, or
  // files that form one pair for the next run to take over, or the files and
  // the row. Never a row without its files, so that the identity always has a
  // copy outside the database.
  const std::filesystem::path public_file = node.state().in_working_directory(kPublicKeyFile);
  platform::remove_quietly(public_file);
  platform::write_file_owner_only(node.state().in_working_directory(kSecretKeyFile),
                                  detail::view_of(private_hex));
  platform::replace_file(public_file, public_hex, kNewFileAccess);
  database_query::set_rsa_hex_keys(node, detail::view_of(private_hex), public_hex);
}

// `key_files` holds what the key files held when they were read before the
// database was created (a fresh database holds no pair).
void provision_identity(const Node& node, std::optional<std::optional<KeyFiles>> key_files) {
  if (rsa_helper::get_rsa_keypair(node, true)) {
    detail::print_line("setup: load RSA keys");
    return;
  }
  if (!key_files) key_files = read_key_files(node);
  if (*key_files) {
    detail::print_line("setup: reuse existing RSA keys");
    database_query::set_rsa_hex_keys(node, (*key_files)->secret, (*key_files)->public_text);
    return;
  }
  generate_identity(node);
}

void print_notice(const Node& node, const std::string& address) {
  const std::string main_program = "./" + platform::executable_file_name("trv");
  detail::print_line("IMPORTANT NOTICE!");
  detail::print_words("Your public ip address was set to:", address);
  const configuration::SettingValue port = configuration::get_configuration_value(node, "port");
  detail::print_words("Your public port was set to:", configuration::to_text(port));
  detail::print_line("You need to verify if this is the ip:port you want to use,");
  detail::print_line("and route the incoming traffic to this local PC!");
  detail::print_line("To change ip or port, use these commands:");
  detail::print_line(main_program + " -p ip 123.1.2.3");
  detail::print_line(main_program + " -p port 20000");
  detail::print_line("");
  detail::print_line("You can check the routing by starting the listener and run:");
  detail::print_line(main_program + " -test");
}

}  // namespace

void setup(const Node& node) {
  detail::print_line("[setup]");
  detail::print_line("Welcome to the Trelmovane setup!");
  create_translation_folder(node);
  // A missing database holds no pair once created: the key files are then
  // read and checked before anything is stored, the database included.
  std::optional<std::optional<KeyFiles>> key_files;
  if (!database_connection::database_exists(node)) key_files = read_key_files(node);
  create_database_when_missing(node);
  restrict_database_to_owner(node);
  provision_identity(node, std::move(key_files));
  // A database made before its lookups had indexes gets them here; after the
  // identity, so that a file that holds no node tables is reported by the
  // identity's lookup, as it always was.
  generate_database::create_indexes(node);
  const std::string address = helpers::get_public_ip();
  database_connection::update(node, "UPDATE configuration_string SET value = ? WHERE name = ?",
                              {address, std::string("ip")});
  print_notice(node, address);
}

void run(const Node& node, std::span<const std::string_view> arguments) {
  const std::optional<platform::FileLock> lock = lock_node_folder(node);
  const NodeFolders folders = node_folders(node);
  remove_leftovers(folders.database);
  if (folders.split()) remove_leftovers(folders.working);
  remove_translation_leftovers(folders.database);
  generate_database::run_startup_check(node, arguments);
  setup(node);
  if (folders.split()) print_split(folders);
}

}  // namespace trelmovane::setup
