#include "setup/setup.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "crypto/keys.hpp"
#include "detail/console.hpp"
#include "platform/platform.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"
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

constexpr const char* kSecretKeyFile = "secret_key";
constexpr const char* kPublicKeyFile = "public_key";
constexpr int kIdentityKeyBits = 4096;
// The access of a new file before the umask applies: read and write for all.
constexpr auto kNewFileAccess = static_cast<std::filesystem::perms>(0666);

void create_translation_folder() {
  // create_directories accepts an existing directory and fails for anything
  // else standing at that path.
  std::filesystem::create_directories(address_registry::get_translation_folder());
}

void create_database_when_missing() {
  if (database_connection::database_exists()) return;
  detail::print_line("setup: generate database");
  generate_database::create_software_database();
}

// The text of a key file, or none when it does not exist. A file that exists
// but cannot be read as text, or is larger than any key, stops the run.
std::optional<std::string> read_key_file(const char* name) {
  if (!platform::exists(name) && !platform::is_symbolic_link(name)) return std::nullopt;
  std::string text = platform::read_file(name, detail::kMaxKeyFileSize);
  if (!detail::is_valid_utf8(text)) {
    throw FormatError(std::string("the key file ") + name + " does not hold text");
  }
  return text;
}

void generate_identity() {
  detail::print_line("setup: generate RSA keys");
  const rsa_helper::KeyPair pair = rsa_helper::generate_rsa_keypair(kIdentityKeyBits);
  const detail::SecretText private_hex = detail::private_key_hex_text(pair.private_key);
  const std::string public_hex = rsa_helper::public_key_hex(pair.public_key);
  // The database row comes first: should a key file fail, the next run loads
  // the pair from the database instead of making another one. Each file is
  // replaced whole, so that a crash never leaves a part of a key behind.
  database_query::set_rsa_hex_keys(detail::view_of(private_hex), public_hex);
  platform::write_file_owner_only(kSecretKeyFile, detail::view_of(private_hex));
  platform::replace_file(kPublicKeyFile, public_hex, kNewFileAccess);
}

void provision_identity() {
  if (rsa_helper::get_rsa_keypair(true)) {
    detail::print_line("setup: load RSA keys");
    return;
  }
  std::optional<std::string> secret = read_key_file(kSecretKeyFile);
  std::optional<std::string> public_text;
  if (secret) public_text = read_key_file(kPublicKeyFile);
  if (secret && public_text) {
    detail::print_line("setup: reuse existing RSA keys");
    database_query::set_rsa_hex_keys(*secret, *public_text);
    return;
  }
  generate_identity();
}

void print_notice(const std::string& address) {
  const std::string main_program = "./" + platform::executable_file_name("trv");
  detail::print_line("IMPORTANT NOTICE!");
  detail::print_words("Your public ip address was set to:", address);
  const configuration::SettingValue port = configuration::get_configuration_value("port");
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

void setup() {
  detail::print_line("[setup]");
  detail::print_line("Welcome to the Trelmovane setup!");
  create_translation_folder();
  create_database_when_missing();
  provision_identity();
  const std::string address = helpers::get_public_ip();
  database_connection::update("UPDATE configuration_string SET value = ? WHERE name = ?",
                              {address, std::string("ip")});
  print_notice(address);
}

}  // namespace trelmovane::setup
