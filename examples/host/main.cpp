// What a node's main program does with the library, in one run: it reads the
// node's identity, registers a peer, records a connection to it, creates the
// translation file of an owned item, signs and verifies its own address,
// encrypts and decrypts a buffer, and prints the status listings. Run again
// on the same node, it finds the peer and the item that it made there.
//
// Usage: host [NODE_FOLDER]   (the folder that setup prepared; default: .)
#include <filesystem>
#include <iostream>
#include <string>
#include <trelmovane/crypto/encryption.hpp>
#include <trelmovane/crypto/rsa_helper.hpp>
#include <trelmovane/node_folder.hpp>
#include <trelmovane/registry/address_registry.hpp>
#include <trelmovane/store/configuration.hpp>
#include <trelmovane/store/database_connection.hpp>
#include <trelmovane/store/database_query.hpp>

namespace tv = trelmovane;

int main(int argc, char** argv) {
  // The node folder is both the program folder (its database) and the
  // working folder (its data and translation files).
  const std::filesystem::path node = argc > 1 ? argv[1] : ".";
  std::filesystem::current_path(node);
  tv::node_folder::set_program_directory(std::filesystem::current_path());

  try {
    // The node's identity, as setup stored it.
    const auto identity = tv::rsa_helper::get_rsa_keypair();
    const std::string my_key = tv::rsa_helper::public_key_hex(identity->public_key);
    std::cout << "identity: " << my_key.size() / 2 << "-byte public key" << std::endl;

    // A peer announced itself; one connection to it succeeded.
    const std::string peer_key = "example-peer-public-key";
    tv::database_query::insert_node("203.0.113.5", 46001, peer_key, "example host");
    const std::int64_t peer = tv::database_query::get_nodeid_from_rsapubkey(peer_key);
    tv::database_query::update_node_quality(peer, true);
    std::cout << "peer registered as node " << peer << std::endl;

    // An owned item held by that peer, and its translation file: made by the
    // first run on a node, found there by the next ones.
    if (!tv::database_query::get_link_dataid_by_name("photos")) {
      tv::database_connection::insert(
          "INSERT INTO data_owned (name, originalfilename, key, iv, pubkey) VALUES (?, ?, ?, ?, ?)",
          {std::string("photos"), std::string("photos.tar"), std::string("k"), std::string("1"),
           my_key});
      const auto item = tv::database_query::get_link_dataid_by_name("photos");
      tv::database_query::insert_finger(peer, *item);
      tv::address_registry::create_address_registry_file("photos");
    }
    tv::address_registry::set_addresses("photos");
    std::cout << "translation file verified: " << std::boolalpha
              << tv::address_registry::verify_addres_database("photos") << std::endl;

    // This node's address, signed and verified.
    const std::string ip =
        tv::configuration::to_text(tv::configuration::get_configuration_value("ip"));
    const std::string port =
        tv::configuration::to_text(tv::configuration::get_configuration_value("port"));
    const tv::Bytes digest =
        tv::rsa_helper::create_address_digest(identity->private_key, ip, port, my_key);
    const tv::Bytes address = tv::rsa_helper::_make_address_string(ip, port, my_key);
    std::cout << "address signature verified: "
              << tv::rsa_helper::verify_address_digest(address, digest, identity->public_key)
              << std::endl;

    // A buffer through the data cipher, with a fresh key and counter.
    const tv::encryption::CipherHelper cipher;
    const tv::Bytes plain(100000, 0x61);
    std::cout << "cipher round trip: " << (cipher.decrypt(cipher.encrypt(plain)) == plain)
              << std::endl;

    tv::database_query::flush_owned_data();
    tv::database_query::flush_shared_data();
    tv::database_query::flush_known_nodes();
    tv::database_query::flush_fingers("photos");
  } catch (const std::exception& error) {
    std::cerr << "host: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
