/*
 * Exposes the RSA operations to Python, with each key held in a shared KeyHandle. Keys come from
 * generation, the node database, hex text or a key file, pass through handle() or handles() on
 * their way out, and return as KeyHandle arguments whose inner key goes to the library. Signing,
 * checking, encrypting, hashing and saving release the interpreter lock for the whole C++ call;
 * generating and loading release it only around the library call, before the handles are made.
 */
#include <memory>
#include <trelmovane/crypto/rsa_helper.hpp>
#include <trelmovane/errors.hpp>

#include "module.hpp"
#include "node/node_state.hpp"

namespace trelmovane::python {
namespace {

namespace m = rsa_helper;
using Handle = std::shared_ptr<KeyHandle>;

// A key pair as Python sees it: two keys, each its own object.
struct KeyPairHandle {
  // Python receives this same shared handle, not a copy of the key, so a key taken from a pair
  // stays valid after the pair is gone.
  Handle private_key;
  Handle public_key;
};

// Takes over the key: the caller moves it in, and from then on the shared handle keeps it alive.
Handle handle(m::Key key) { return std::make_shared<KeyHandle>(KeyHandle{std::move(key)}); }

KeyPairHandle handles(m::KeyPair pair) {
  // The order must follow the fields of KeyPairHandle. Both have the same type, so a swap would
  // compile and hand out the private key as the public one.
  return {handle(std::move(pair.private_key)), handle(std::move(pair.public_key))};
}

// The note given to doc() by operations that have only this to add.
constexpr const char* kReleases = "Releases the GIL.";

struct Tag;

}  // namespace

void bind_rsa_helper(py::module_& module) {
  using py::arg;
  using Release = py::call_guard<GilReleased>;
  using Bytes = trelmovane::Bytes;
  using Span = std::span<const std::uint8_t>;
  // The holder type must be Handle, because the functions below return keys as shared pointers. No
  // constructor is registered, so calling Key() from Python raises TypeError and keys come only
  // from the functions here.
  py::class_<KeyHandle, Handle>(module, "Key",
                                "An RSA key (OpenSSL EVP_PKEY), private or public only. Made by "
                                "the operations of this module, never empty.");
  py::class_<KeyPairHandle>(module, "KeyPair", "A private key and its public key.")
      .def_readonly("private_key", &KeyPairHandle::private_key)
      .def_readonly("public_key", &KeyPairHandle::public_key);

  Functions<Tag> functions(module);
  functions.on_node(
      "get_rsa_keypair",
      [](const Node& node, bool noerror) -> std::optional<KeyPairHandle> {
        // Only the lookup runs without the lock; the handles are made once it is held again. An
        // empty result becomes None in Python, which is what `noerror` asks for when there is no
        // key pair.
        std::optional<m::KeyPair> pair =
            without_gil([&] { return m::get_rsa_keypair(node, noerror); });
        if (pair) return handles(std::move(*pair));
        return std::nullopt;
      },
      doc("rsa_helper::get_rsa_keypair",
          "Raises FileNotFoundError without a node database, and NotFoundError (\"#Error: RSA "
          "Keypair not found in database!\") without a key pair when `noerror` is False; prints "
          "nothing then. Releases the GIL.")
          .c_str(),
      arg("noerror") = false);
  functions.def(
      "generate_rsa_keypair",
      [](int keysize) {
        return handles(without_gil([&] { return m::generate_rsa_keypair(keysize); }));
      },
      doc("rsa_helper::generate_rsa_keypair", kReleases).c_str(), arg("keysize"));
  functions.def(
      "private_key_hex", [](const KeyHandle& key) { return m::private_key_hex(key.key); },
      doc("rsa_helper::private_key_hex").c_str(), arg("key"));
  functions.def(
      "public_key_hex", [](const KeyHandle& key) { return m::public_key_hex(key.key); },
      doc("rsa_helper::public_key_hex").c_str(), arg("key"));
  functions.def(
      "import_hex_key", [](std::string_view text) { return handle(m::import_hex_key(text)); },
      doc("rsa_helper::import_hex_key").c_str(), arg("hex_text"));

  // The bytes form comes first: a str is no buffer, so it reaches the text form.
  const std::string digest_doc = doc("rsa_helper::create_digest", kReleases);
  functions.def(
      "create_digest",
      [](Span message, const KeyHandle& key) { return m::create_digest(message, key.key); },
      digest_doc.c_str(), arg("message"), arg("rsa_prv_key"), Release());
  // A str arrives as its UTF-8 bytes, so "é" is signed as the two bytes C3 A9. The view refers to
  // memory that lives until the call ends, so it can be read while the lock is released.
  functions.def(
      "create_digest",
      [](std::string_view message, const KeyHandle& key) {
        return m::create_digest(message, key.key);
      },
      digest_doc.c_str(), arg("message"), arg("rsa_prv_key"), Release());
  // Registered for bytes alone, unlike create_digest(): a caller who signed a str has to encode it
  // as UTF-8 before checking the signature.
  functions.def(
      "verify_digest",
      [](Span message, const KeyHandle& key, Span signature) {
        return m::verify_digest(message, key.key, signature);
      },
      doc("rsa_helper::verify_digest", kReleases).c_str(), arg("message"), arg("rsa_pub_key"),
      arg("signature"), Release());

  functions.def("_make_address_string", &m::_make_address_string,
                doc("rsa_helper::_make_address_string").c_str(), arg("ip"), arg("port"),
                arg("pub_key"));
  // The key comes first here but last in verify_address_digest(). pybind11 pairs the arg() names
  // with the parameters by position, so both lists must change together.
  functions.def(
      "create_address_digest",
      [](const KeyHandle& key, m::TextOrBytes ip, m::TextOrBytes port, m::TextOrBytes pub_key) {
        return m::create_address_digest(key.key, ip, port, pub_key);
      },
      doc("rsa_helper::create_address_digest", kReleases).c_str(), arg("rsa_prv_key"), arg("ip"),
      arg("port"), arg("pub_key"), Release());
  // Takes the finished message as bytes, not the ip, port and key that create_address_digest()
  // starts from.
  functions.def(
      "verify_address_digest",
      [](Span bmessage, Span digest, const KeyHandle& key) {
        return m::verify_address_digest(bmessage, digest, key.key);
      },
      doc("rsa_helper::verify_address_digest", kReleases).c_str(), arg("bmessage"), arg("digest"),
      arg("pub_key"), Release());

  // Private and public keys are one Python class, so the argument type does not tell them apart;
  // only the argument's name says which one belongs here.
  functions.def(
      "pub_encrypt",
      [](const KeyHandle& key, Span message) -> Bytes { return m::pub_encrypt(key.key, message); },
      doc("rsa_helper::pub_encrypt", kReleases).c_str(), arg("pubkey"), arg("message"), Release());
  functions.def(
      "prv_decrypt",
      [](const KeyHandle& key, Span message) -> Bytes { return m::prv_decrypt(key.key, message); },
      doc("rsa_helper::prv_decrypt", kReleases).c_str(), arg("prvkey"), arg("message"), Release());

  functions.def("_sha", &m::_sha, doc("rsa_helper::_sha", kReleases).c_str(), arg("message"),
                Release());
  // A named string, because both overloads below point into it while they are registered.
  const std::string digest_old_doc = doc("rsa_helper::create_digest_old", kReleases);
  functions.def(
      "create_digest_old",
      [](Span message, const KeyHandle& key) { return m::create_digest_old(message, key.key); },
      digest_old_doc.c_str(), arg("message"), arg("rsa_prv_key"), Release());
  functions.def(
      "create_digest_old",
      [](std::string_view message, const KeyHandle& key) {
        return m::create_digest_old(message, key.key);
      },
      digest_old_doc.c_str(), arg("message"), arg("rsa_prv_key"), Release());
  // TextOrBytes accepts either form in one registration, so the four combinations of text and
  // bytes for message and digest need no overloads.
  functions.def(
      "verify_digest_old",
      [](m::TextOrBytes message, const KeyHandle& key, m::TextOrBytes digest) {
        return m::verify_digest_old(message, key.key, digest);
      },
      doc("rsa_helper::verify_digest_old", kReleases).c_str(), arg("message"), arg("rsa_pub_key"),
      arg("digest"), Release());

  // The key files: a relative `filename` lies in the node's working directory.
  functions.on_node(
      "save_key",
      [](const Node& node, const std::filesystem::path& filename, const KeyHandle& key) {
        // The path is resolved against the node, not the current directory of the process, so the
        // same relative name used on two nodes with different working directories gives two files.
        return m::save_key(node.state().in_working_directory(filename), key.key);
      },
      doc("rsa_helper::save_key", kReleases).c_str(), arg("filename"), arg("key"), Release());
  functions.on_node(
      "load_key",
      [](const Node& node, const std::filesystem::path& filename) -> std::optional<Handle> {
        // Both finding the path and reading the file run without the lock; it is held again before
        // the result is looked at.
        std::optional<m::Key> key =
            without_gil([&] { return m::load_key(node.state().in_working_directory(filename)); });
        // No key from the library becomes None in Python instead of an exception.
        if (!key) return std::nullopt;
        return handle(std::move(*key));
      },
      doc("rsa_helper::load_key", kReleases).c_str(), arg("filename"));
}

}  // namespace trelmovane::python
