// A DER key file with arbitrary content, read by load_key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "crypto/openssl.hpp"
#include "fuzz_support.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"

namespace {

// One private folder for the whole run, removed when the process ends.
class KeyFolder {
 public:
  KeyFolder() {
    // Creating a folder fails where the name is taken: the folder is ours.
    std::random_device source;
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("fuzz_load_key-" + std::to_string(source()));
      if (std::filesystem::create_directory(candidate)) folder_ = candidate;
    }
    trelmovane::fuzzing::require(!folder_.empty(), "a temporary folder");
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  KeyFolder(const KeyFolder&) = delete;
  KeyFolder& operator=(const KeyFolder&) = delete;
  ~KeyFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path file() const { return folder_ / "key.der"; }

 private:
  std::filesystem::path folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const trelmovane::fuzzing::OpenSslThreadScope openssl_thread;
  using namespace trelmovane;
  static const KeyFolder folder;
  const std::filesystem::path file = folder.file();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fuzzing::require(static_cast<bool>(out.flush()), "the key file is written");
  }
  std::optional<rsa_helper::Key> key;
  try {
    key = rsa_helper::load_key(file);
  } catch (const CryptoError&) {
    return 0;
  }
  fuzzing::require(key.has_value() && *key != nullptr, "a readable file gives a key or an error");
  // A key that loads can be written out again and read back as the same key.
  const std::string public_hex = rsa_helper::public_key_hex(*key);
  fuzzing::require(rsa_helper::public_key_hex(rsa_helper::import_hex_key(public_hex)) == public_hex,
                   "the public half survives a round trip");
  if (detail::has_private_half(key->get())) {
    const std::string private_hex = rsa_helper::private_key_hex(*key);
    fuzzing::require(
        rsa_helper::private_key_hex(rsa_helper::import_hex_key(private_hex)) == private_hex,
        "the private key survives a round trip");
  }
  return 0;
}
