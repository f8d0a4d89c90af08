// Signatures, key transport and the data cipher beside raw EVP calls.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "trelmovane/crypto/encryption.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::bench {
namespace {

// The pair is generated on the first call and kept for the run. Each RSA benchmark calls this
// before its loop, so generating a 4096-bit key is never timed and both sides work on the same
// key.
const rsa_helper::KeyPair& keys() {
  static const rsa_helper::KeyPair pair = rsa_helper::generate_rsa_keypair(4096);
  return pair;
}

// With SHA-512 padding these 200 bytes fill two 128-byte blocks, so hashing is a tiny share of a
// signing figure next to the RSA operation.
const Bytes kMessage(200, 0x5a);

void project_create_digest(benchmark::State& state) {
  const auto& pair = keys();
  for (auto _ : state)
    benchmark::DoNotOptimize(rsa_helper::create_digest(kMessage, pair.private_key));
}
BENCHMARK(project_create_digest)->Name("project/create_digest_4096")->Unit(benchmark::kMicrosecond);

// Signs with a fresh context per call, so the baseline's figure includes context set-up and
// release. No padding is chosen, which leaves RSA at its PKCS#1 v1.5 default. Both verify
// benchmarks also use this for their input.
Bytes evp_sign(EVP_PKEY* key, const Bytes& message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestSignInit(context, nullptr, EVP_sha512(), nullptr, key);
  std::size_t length = 0;
  // A null output pointer only asks for the signature size, 512 bytes for a 4096-bit key; the
  // signing happens in the second call, once the buffer exists.
  EVP_DigestSign(context, nullptr, &length, message.data(), message.size());
  Bytes signature(length);
  EVP_DigestSign(context, signature.data(), &length, message.data(), message.size());
  EVP_MD_CTX_free(context);
  return signature;
}

void baseline_create_digest(benchmark::State& state) {
  const auto& pair = keys();
  for (auto _ : state) benchmark::DoNotOptimize(evp_sign(pair.private_key.get(), kMessage));
}
BENCHMARK(baseline_create_digest)
    ->Name("baseline/create_digest_4096")
    ->Unit(benchmark::kMicrosecond);

void project_verify_digest(benchmark::State& state) {
  const auto& pair = keys();
  // Signed once before the loop, so that only verification is timed. The signature comes from the
  // raw EVP path here too, which gives both sides the same kind of input.
  const Bytes signature = evp_sign(pair.private_key.get(), kMessage);
  for (auto _ : state)
    benchmark::DoNotOptimize(rsa_helper::verify_digest(kMessage, pair.public_key, signature));
}
BENCHMARK(project_verify_digest)->Name("project/verify_digest_4096")->Unit(benchmark::kMicrosecond);

void baseline_verify_digest(benchmark::State& state) {
  const auto& pair = keys();
  const Bytes signature = evp_sign(pair.private_key.get(), kMessage);
  for (auto _ : state) {
    // A digest context serves one verification here, so its creation and release belong to the
    // measured cost.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(context, nullptr, EVP_sha512(), nullptr, pair.public_key.get());
    benchmark::DoNotOptimize(EVP_DigestVerify(context, signature.data(), signature.size(),
                                              kMessage.data(), kMessage.size()));
    EVP_MD_CTX_free(context);
  }
}
BENCHMARK(baseline_verify_digest)
    ->Name("baseline/verify_digest_4096")
    ->Unit(benchmark::kMicrosecond);

// OAEP with SHA-1, MGF1-SHA-1 and the empty label, set up as plain EVP use.
EVP_PKEY_CTX* oaep_context(EVP_PKEY* key, bool encrypt) {
  // The caller owns the returned context and must free it. The order of steps matters: the
  // settings apply to an initialised operation, and the OAEP digest can be set only once OAEP
  // padding is selected.
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  if (encrypt) {
    EVP_PKEY_encrypt_init(context);
  } else {
    EVP_PKEY_decrypt_init(context);
  }
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1());
  EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha1());
  return context;
}

// OAEP with SHA-1 under a 4096-bit key takes at most 512 - 2 * 20 - 2 = 470 bytes, so this 32-byte
// secret fits in one operation.
const Bytes kSecret(32, 0x42);

void project_pub_encrypt(benchmark::State& state) {
  const auto& pair = keys();
  for (auto _ : state) benchmark::DoNotOptimize(rsa_helper::pub_encrypt(pair.public_key, kSecret));
}
BENCHMARK(project_pub_encrypt)->Name("project/pub_encrypt_4096")->Unit(benchmark::kMicrosecond);

Bytes evp_encrypt(EVP_PKEY* key, const Bytes& message) {
  EVP_PKEY_CTX* context = oaep_context(key, true);
  std::size_t length = 0;
  // Size query: the ciphertext is as long as the modulus, 512 bytes, however short the message is.
  EVP_PKEY_encrypt(context, nullptr, &length, message.data(), message.size());
  Bytes ciphertext(length);
  EVP_PKEY_encrypt(context, ciphertext.data(), &length, message.data(), message.size());
  EVP_PKEY_CTX_free(context);
  return ciphertext;
}

void baseline_pub_encrypt(benchmark::State& state) {
  const auto& pair = keys();
  for (auto _ : state) benchmark::DoNotOptimize(evp_encrypt(pair.public_key.get(), kSecret));
}
BENCHMARK(baseline_pub_encrypt)->Name("baseline/pub_encrypt_4096")->Unit(benchmark::kMicrosecond);

void project_prv_decrypt(benchmark::State& state) {
  const auto& pair = keys();
  const Bytes ciphertext = evp_encrypt(pair.public_key.get(), kSecret);
  for (auto _ : state)
    benchmark::DoNotOptimize(rsa_helper::prv_decrypt(pair.private_key, ciphertext));
}
BENCHMARK(project_prv_decrypt)->Name("project/prv_decrypt_4096")->Unit(benchmark::kMicrosecond);

void baseline_prv_decrypt(benchmark::State& state) {
  const auto& pair = keys();
  const Bytes ciphertext = evp_encrypt(pair.public_key.get(), kSecret);
  for (auto _ : state) {
    EVP_PKEY_CTX* context = oaep_context(pair.private_key.get(), false);
    std::size_t length = 0;
    // Without an output buffer this reports an upper bound, the modulus size, and not the length
    // of the hidden message.
    EVP_PKEY_decrypt(context, nullptr, &length, ciphertext.data(), ciphertext.size());
    Bytes message(length);
    EVP_PKEY_decrypt(context, message.data(), &length, ciphertext.data(), ciphertext.size());
    // The second call has set length to the real message size, so the 512-byte buffer shrinks to
    // the 32 bytes of the secret.
    message.resize(length);
    benchmark::DoNotOptimize(message);
    EVP_PKEY_CTX_free(context);
  }
}
BENCHMARK(baseline_prv_decrypt)->Name("baseline/prv_decrypt_4096")->Unit(benchmark::kMicrosecond);

// --- The data cipher over 64 MiB ------------------------------------------------

constexpr std::size_t kCipherBytes = 64u << 20;

// Built on the first call and shared by both cipher benchmarks, which fetch it before their loops
// so that filling it is not timed.
const Bytes& plaintext() {
  static const Bytes data = [] {
    Bytes bytes(kCipherBytes);
    // The cast keeps the low byte: i = 0, 1, 2 give 7, 138 and 13 (269 - 256). As 131 is odd, the
    // pattern repeats every 256 bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
  }();
  return data;
}

// EVP takes the key and IV as bare pointers without lengths, so their sizes must match
// AES-256-CTR: 32 and 16 bytes.
const Bytes kAesKey(32, 0x11);
const Bytes kAesIv(16, 0x22);

void project_cipher(benchmark::State& state) {
  const Bytes& data = plaintext();
  // Constructed once outside the loop, so the timing covers encrypt calls only.
  const encryption::CipherHelper cipher(kAesKey, kAesIv);
  for (auto _ : state) benchmark::DoNotOptimize(cipher.encrypt(data));
  // After the loop iterations() holds the full count, which turns the time into throughput: 10
  // iterations count as 640 MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(project_cipher)->Name("project/cipher_encrypt_64MiB")->Unit(benchmark::kMillisecond);

void baseline_cipher(benchmark::State& state) {
  const Bytes& data = plaintext();
  for (auto _ : state) {
    // Allocated anew each iteration, as part of the measured work, but left uninitialised so that
    // no pass of zeroing 64 MiB is added.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[data.size()]);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, kAesKey.data(), kAesIv.data());
    int length = 0;
    // CTR output is exactly as long as its input, so the buffer needs no spare block and no final
    // call has bytes left to write. The length parameter is an int, which 67,108,864 fits.
    EVP_EncryptUpdate(context, out.get(), &length, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(context);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(baseline_cipher)->Name("baseline/cipher_encrypt_64MiB")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelmovane::bench
