/*
 * Checks gzip and gunzip from three sides: round trips over generated data, reading by zlib and
 * command line tools, and damaged streams whose error text must name the cause. The data makers
 * use fixed seeds, so a failing case can be repeated byte for byte. Many sizes are built from
 * kBlock, because cutting large input into blocks must show neither in the content nor in the
 * framing of the result. The thread count is shared state that outlives a test, so tests change it
 * under a GzipThreads guard.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/command.hpp"
#include "support/node_folder.hpp"
#include "support/system.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/util/helpers.hpp"
#include "util/text.hpp"

namespace trelmovane::helpers {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Copies the parts end to end in the order given. An empty part adds nothing.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Text-like data that compresses a few times over, from a fixed seed.
Bytes sample_data(std::size_t size) {
  Bytes data(size);
  // The product wraps modulo 2^32, which is defined for unsigned integers and part of the
  // sequence. The letter comes from bit 16 upwards because the low bits of such a generator repeat
  // quickly. The first state is 3554416254; shifted by 16 it is 54236, and 54236 % 16 = 12 gives
  // 'm'.
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>('a' + (state >> 16) % 16);
  }
  return data;
}

// Words of a small vocabulary in random order, from a fixed seed: text with
// matches at every distance.
Bytes word_data(std::size_t size) {
  static const std::string_view kWords[] = {"node ", "finger ", "swap ", "storage ",  "address ",
                                            "the ",  "of ",     "data ", "version\n", "peer "};
  std::mt19937 random(7);
  Bytes data;
  // The loop stops after the word that reaches the size, and the longest words have 8 bytes, so it
  // overshoots by at most 7 and the reserved room is enough.
  data.reserve(size + 16);
  while (data.size() < size) {
    // The raw generator output is fixed by the standard, while the results of the standard
    // distributions differ between libraries. The plain remainder therefore gives the same words
    // on every platform.
    const std::string_view word = kWords[random() % std::size(kWords)];
    data.insert(data.end(), word.begin(), word.end());
  }
  // Cuts the last word where it runs past the requested size.
  data.resize(size);
  return data;
}

// Bytes that deflate cannot shrink, from a fixed seed.
Bytes random_data(std::size_t size) {
  std::mt19937 random(2026);
  Bytes data(size);
  // Keeps the low eight bits of each 32-bit draw.
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

// Sets the number of gzip threads for one test and restores the initial
// setting after it.
class GzipThreads {
 public:
  explicit GzipThreads(int threads) { set_gzip_threads(threads); }
  // A copy would reset the setting when it is destroyed, while the first guard is still in use.
  GzipThreads(const GzipThreads&) = delete;
  GzipThreads& operator=(const GzipThreads&) = delete;
  // Goes back to 0, not to the count found at construction, so a guard nested in another would end
  // the outer one's setting too.
  ~GzipThreads() { set_gzip_threads(0); }
};

std::string sha256_hex(const Bytes& data) {
  std::uint8_t digest[32];
  unsigned int length = 0;
  // EXPECT_EQ rather than ASSERT_EQ, because the ASSERT macros return without a value and this
  // function returns a string.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr), 1);
  return detail::to_hex(std::span(digest, length));
}

// Reads four bytes, lowest first, without a bounds check: at + 3 must lie inside `bytes`. Each
// byte is widened before its shift, since a promoted int could not hold a high byte shifted by 24.
// The bytes 88 13 00 00 give 0x1388 = 5000.
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// gunzip must fail with FormatError whose message names the cause.
void expect_format_error(const Bytes& stream, const std::string& cause, const std::string& label) {
  // Only FormatError is caught here; an exception of another type leaves the helper and fails the
  // test that called it.
  try {
    const Bytes result = gunzip(stream);
    ADD_FAILURE() << label << ": decoded " << result.size() << " bytes instead of failing";
  } catch (const FormatError& error) {
    EXPECT_NE(std::string(error.what()).find(cause), std::string::npos)
        << label << ": " << error.what();
  }
}

TEST(Gzip, WritesOneMemberWithAPlainHeaderAtBestCompression) {
  const Bytes data = sample_data(5000);
  const Bytes stream = gzip(data);
  // Ten bytes of header and eight of trailer are the least a member can have. The check also keeps
  // the subtraction for `trailer` from wrapping, so it must end the test when it fails.
  ASSERT_GE(stream.size(), 18u);
  EXPECT_EQ(stream[0], 0x1f);
  EXPECT_EQ(stream[1], 0x8b);
  EXPECT_EQ(stream[2], 8) << "compression method deflate";
  EXPECT_EQ(stream[3], 0) << "no name, comment, extra field or header CRC";
  EXPECT_EQ(stream[8], 2) << "XFL 2: written at the best compression";
  // The last eight bytes hold the CRC-32 of the uncompressed data and then its length, both in
  // little-endian order.
  const std::size_t trailer = stream.size() - 8;
  EXPECT_EQ(le32(stream, trailer),
            crc32(0, data.data(), static_cast<uInt>(data.size())) & 0xffffffffu);
  EXPECT_EQ(le32(stream, trailer + 4), data.size());
}

TEST(Gzip, RoundTripsEmptySmallAndLargeData) {
  const Bytes cases[] = {
      {},
      {0x00},
      bytes_of("hello gzip"),
      sample_data(3 << 20),
      // Compresses about a thousand times over, near the most deflate can do.
      Bytes(40 << 20, 0),
  };
  for (const Bytes& data : cases) {
    const Bytes stream = gzip(data);
    EXPECT_EQ(gunzip(stream), data) << data.size() << " bytes";
  }
}

constexpr std::size_t kBlock = 128 * 1024;
// The smallest input that is deflated in blocks.
constexpr std::size_t kBlocksFrom = 2 * kBlock;

// zlib alone must read `stream` as one member that ends where the stream
// ends, holding `data`.
void expect_one_member_for_zlib(const Bytes& stream, const Bytes& data, const std::string& label) {
  // Decodes in a single call, so the output buffer has to take the whole result at once.
  z_stream z{};
  // Window bits of 15 allow the largest window; adding 16 makes zlib accept the gzip wrapper only.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The spare byte gives empty data a buffer that is not null, and lets a stream that holds more
  // than `data` show itself.
  Bytes out(data.size() + 1);
  // zlib declares the input pointer without const by default, but inflate does not write through
  // it.
  z.next_in = const_cast<std::uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int code = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  EXPECT_EQ(code, Z_STREAM_END) << label;
  // inflate stops at the end of the first member, so a second member or padding would remain
  // counted in avail_in.
  EXPECT_EQ(z.avail_in, 0u) << label << ": bytes after the member";
  out.resize(z.total_out);
  EXPECT_EQ(out, data) << label;
}

TEST(Gzip, RoundTripsAroundTheBlockSizeAndTheThreshold) {
  // Each boundary is tried one byte below, exactly and one byte above. The last two sizes, 655360
  // and 659681, are five full blocks without and with a partial one.
  const std::size_t sizes[] = {0,           1,
                               kBlock - 1,  kBlock,
                               kBlock + 1,  kBlocksFrom - 1,
                               kBlocksFrom, kBlocksFrom + 1,
                               5 * kBlock,  5 * kBlock + 4321};
  struct Kind {
    const char* name;
    // A plain function pointer is enough: the lambda for zeros captures nothing and so converts to
    // it.
    Bytes (*make)(std::size_t);
  };
  const Kind kinds[] = {
      {"incompressible", random_data},
      {"text", sample_data},
      {"zeros", [](std::size_t size) { return Bytes(size, 0); }},
  };
  for (const Kind& kind : kinds) {
    for (const std::size_t size : sizes) {
      const std::string label = std::string(kind.name) + ", " + std::to_string(size) + " bytes";
      const Bytes data = kind.make(size);
      const Bytes stream = gzip(data);
      ASSERT_GE(stream.size(), 18u) << label;
      // The whole header is fixed, including four zero bytes of modification time, so equal data
      // does not give different output at another time.
      EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 10),
                (Bytes{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3}))
          << label;
      const std::size_t trailer = stream.size() - 8;
      // crc32_z takes its length as size_t, so no narrowing cast is needed.
      EXPECT_EQ(le32(stream, trailer), crc32_z(0, data.data(), data.size())) << label;
      EXPECT_EQ(le32(stream, trailer + 4), size) << label;
      expect_one_member_for_zlib(stream, data, label);
      EXPECT_EQ(gunzip(stream), data) << label;
    }
  }
}

TEST(Gzip, GivesTheSameBytesWhateverTheNumberOfThreads) {
  // Blocks of unlike cost (text, zeros, random bytes) finish out of order.
  const Bytes data = joined({sample_data(3 * kBlock + 100), Bytes(kBlock, 0),
                             random_data(2 * kBlock - 7), sample_data(4 * kBlock)});
  Bytes one_thread;
  {
    GzipThreads threads(1);
    one_thread = gzip(data);
  }
  // The final 0 is the setting a GzipThreads guard leaves behind, so the default must give the
  // same bytes as a fixed count.
  for (const int count : {2, 3, 8, 0}) {
    GzipThreads threads(count);
    EXPECT_EQ(gzip(data), one_thread) << count << " threads";
  }
  EXPECT_EQ(gunzip(one_thread), data);
}

// Cutting the input into blocks costs a few bytes per block, not the matches
// across the cuts.
TEST(Gzip, ThreadCountIsCappedAndNeverNegative) {
  using helpers::gzip_threads;
  using helpers::kMaxGzipThreads;
  // The guard also resets the count if an exception ends the test early.
  const GzipThreads threads(3);
  EXPECT_EQ(gzip_threads(), 3);
  // -1 once became 4294967295 threads.
  EXPECT_THROW(set_gzip_threads(-1), std::invalid_argument);
  EXPECT_EQ(gzip_threads(), 3) << "a refused count keeps the setting";
  for (const int many : {kMaxGzipThreads + 1, 1000000}) {
    set_gzip_threads(many);
    EXPECT_EQ(gzip_threads(), kMaxGzipThreads) << many;
  }
  set_gzip_threads(0);
  // A setting of 0 does not read back as 0: the count reported must be one that can be used.
  EXPECT_GE(gzip_threads(), 1);
  EXPECT_LE(gzip_threads(), kMaxGzipThreads);
}

TEST(Gzip, BlocksCostLittleAgainstOneDeflateStream) {
  // The total is 2228224 bytes, 17 times kBlock. The words have matches that reach across block
  // cuts, so blocks compressed without sight of the data before them would come out larger.
  const Bytes data = joined({word_data(3 << 19), random_data(kBlock), sample_data(1 << 19)});
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream, as the bound depends on its parameters. With that
  // much room a single call with Z_FINISH can complete.
  Bytes single(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<std::uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = single.data();
  z.avail_out = static_cast<uInt>(single.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  single.resize(z.total_out);
  deflateEnd(&z);
  const Bytes ours = gzip(data);
  // Allows half a percent: against a single stream of 800000 bytes, up to 804000 pass.
  EXPECT_LE(static_cast<double>(ours.size()), 1.005 * static_cast<double>(single.size()))
      << ours.size() << " bytes against " << single.size();
}

TEST(Gunzip, JoinsMembersAndSkipsZeroBytesAfterThem) {
  const Bytes a = bytes_of("first member\n");
  // Far longer than the 13 bytes of `a`, so with `a` last the final length field names only a
  // sliver of the result.
  const Bytes b = sample_data(1 << 20);
  const Bytes zeros(7, 0);
  EXPECT_EQ(gunzip(Bytes{}), Bytes{});
  EXPECT_EQ(gunzip(joined({gzip(a), gzip(b)})), joined({a, b}));
  // The last member's length says little about the whole.
  EXPECT_EQ(gunzip(joined({gzip(b), gzip(a)})), joined({b, a}));
  EXPECT_EQ(gunzip(joined({gzip(a), zeros})), a);
  // Zero bytes may stand between members as well as at the end, and an empty member must not stop
  // the reading.
  EXPECT_EQ(gunzip(joined({gzip(a), zeros, gzip(Bytes{}), zeros, gzip(b), zeros})), joined({a, b}));
}

TEST(Gunzip, ChecksAndSkipsTheHeaderCrc) {
  const Bytes data = bytes_of("header with a CRC-16\n");
  const Bytes plain = gzip(data);
  Bytes header(plain.begin(), plain.begin() + 10);
  // Set before the CRC is computed, because the header CRC covers the flag byte too.
  header[3] = 0x02;  // FHCRC
  // The header CRC is the low 16 bits of this CRC-32, stored low byte first.
  const uLong crc = crc32(0, header.data(), 10);
  Bytes with_crc = joined({header, Bytes{static_cast<std::uint8_t>(crc & 0xff),
                                         static_cast<std::uint8_t>(crc >> 8 & 0xff)}});
  // The compressed data and trailer can be reused as they are, since the trailer describes only
  // the uncompressed data.
  with_crc.insert(with_crc.end(), plain.begin() + 10, plain.end());
  EXPECT_EQ(gunzip(with_crc), data);
  // Index 10 is the first CRC byte, right after the fixed header; the rest of the stream stays
  // valid.
  with_crc[10] ^= 0x01;
  expect_format_error(with_crc, "header crc mismatch", "changed header CRC");
}

TEST(Gunzip, RefusesMalformedStreamsWithoutPartialResult) {
  const Bytes good = gzip(bytes_of("some data that is compressed"));
  const Bytes second = gzip(sample_data(20000));
  // Works on a copy, so the original stays good for the next case. `from_end` counts from 1 for
  // the last byte: 8 to 5 are the CRC-32, 4 to 1 the length. For the 28 bytes in `good`, mask 0x01
  // at 4 turns the length into 29.
  auto changed = [](Bytes stream, std::size_t from_end, std::uint8_t mask) {
    stream[stream.size() - from_end] ^= mask;
    return stream;
  };
  struct Case {
    const char* label;
    Bytes stream;
    std::string cause;
  };
  // Messages count members from 1 and give the offset where the member begins, so a fault in the
  // second is reported at good.size(). Zero bytes count as padding only after a member, hence the
  // two cases that begin with them.
  const Case cases[] = {
      {"short text", bytes_of("not gzip"), "identification bytes"},
      {"zero bytes only", Bytes(4, 0), "member 1 at byte 0: does not begin"},
      {"zero bytes before the first member", joined({Bytes{0}, good}), "identification bytes"},
      {"one identification byte", Bytes{0x1f}, "truncated"},
      {"header cut short", Bytes(good.begin(), good.begin() + 6), "truncated"},
      {"last byte removed", Bytes(good.begin(), good.end() - 1), "truncated"},
      {"CRC-32 byte changed", changed(good, 8, 0x40), "CRC-32 mismatch"},
      {"length byte changed", changed(good, 4, 0x01), "length (ISIZE) mismatch"},
      {"length claims 4 GiB", changed(good, 1, 0xff), "length (ISIZE) mismatch"},
      {"unknown compression method",
       [&] {
         Bytes s = good;
         s[2] = 7;
         return s;
       }(),
       "unknown compression method"},
      {"garbage after a member", joined({good, bytes_of("xyz")}), "member 2"},
      {"second member truncated", joined({good, Bytes(second.begin(), second.end() - 3)}),
       "member 2 at byte " + std::to_string(good.size()) + ": truncated"},
      {"CRC-32 mismatch in the second member", joined({good, changed(second, 6, 0x10)}),
       "member 2 at byte " + std::to_string(good.size()) + ": CRC-32 mismatch"},
  };
  for (const Case& c : cases) expect_format_error(c.stream, c.cause, c.label);
}

TEST(Gunzip, WithALimitReturnsUpToTheLimitAndRefusesMore) {
  const Bytes data = sample_data(100000);
  const Bytes two_members = joined({gzip(data), gzip(data)});
  // The limit counts the data of all members together and is itself still allowed: 2 * 100000
  // bytes fit in 200000.
  EXPECT_EQ(gunzip(two_members, 200000), joined({data, data}));
  EXPECT_EQ(gunzip(Bytes{}, 0), Bytes{});
  EXPECT_EQ(gunzip(gzip(Bytes{}), 0), Bytes{});
  // A hundred members of a mebibyte of zeros each: about 100 KB that hold
  // 100 MiB. The limit stops them at the first mebibyte past it.
  const Bytes mebibyte_of_zeros = gzip(Bytes(1 << 20, 0));
  Bytes expanding;
  for (int member = 0; member < 100; ++member) expanding = joined({expanding, mebibyte_of_zeros});
  struct Case {
    const char* label;
    Bytes stream;
    std::size_t limit;
  };
  // In the last case the first member alone passes the limit of 1000, so that error must come
  // before the truncation of the second member.
  const Case cases[] = {
      {"one byte more than the limit", two_members, 199999},
      {"nothing accepted", gzip(bytes_of("x")), 0},
      {"100 MiB against 1 MiB", expanding, 1 << 20},
      {"malformed only after the limit",
       joined({gzip(data), Bytes(mebibyte_of_zeros.begin(), mebibyte_of_zeros.end() - 1)}), 1000},
  };
  for (const Case& c : cases) {
    try {
      const Bytes result = gunzip(c.stream, c.limit);
      ADD_FAILURE() << c.label << ": decoded " << result.size() << " bytes";
    } catch (const FormatError& error) {
      // Compared in full, so the message must state the caller's limit and not the size reached.
      EXPECT_EQ(std::string(error.what()), "gzip stream holds more than " +
                                               std::to_string(c.limit) +
                                               " bytes of data, the most accepted")
          << c.label;
    }
  }
}

// The shared vectors come from other gzip writers; the manifest gives for
// each file the SHA-256 of its data or the cause of its failure.
TEST(Gunzip, BehavesAsTheVectorManifestSays) {
  const std::filesystem::path folder = std::filesystem::path(TRELMOVANE_VECTORS_DIR) / "gzip";
  std::istringstream manifest(testing::read_file(folder / "MANIFEST.tsv"));
  std::string line;
  std::getline(manifest, line);  // column names
  int files = 0;
  while (std::getline(manifest, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string name, expect, detail_text;
    std::getline(fields, name, '\t');
    std::getline(fields, expect, '\t');
    // Takes the rest of the line, so a tab inside the last field would be kept.
    std::getline(fields, detail_text);
    const Bytes stream = bytes_of(testing::read_file(folder / name));
    ++files;
    if (expect == "ok") {
      EXPECT_EQ(sha256_hex(gunzip(stream)), detail_text) << name;
      continue;
    }
    ASSERT_EQ(expect, "error") << name;
    // Map the manifest's wording of the cause to the words of our messages.
    std::string cause = "truncated";
    // A later match replaces an earlier one, so the order matters: a cause that names both CRC32
    // and member 2 is checked for "member 2 at byte".
    if (detail_text.find("CRC32") != std::string::npos) cause = "CRC-32 mismatch";
    if (detail_text.find("ISIZE") != std::string::npos) cause = "length (ISIZE) mismatch";
    if (detail_text.find("member 2") != std::string::npos) cause = "member 2 at byte";
    expect_format_error(stream, cause, name);
  }
  // Without this, a manifest with nothing but column names would pass.
  EXPECT_GT(files, 0) << "no vectors read from " << folder;
}

// Our output must be readable by the gzip command line tool.
class GzipCommandTest : public testing::NodeFolderTest {};

TEST_F(GzipCommandTest, ReadsOurOutput) {
  TRELMOVANE_SKIP_ON_WINDOWS("gzip and pigz are Linux programs");
  // The last input, 786435 bytes, is above kBlocksFrom, so the tools also read output made from
  // blocks.
  const Bytes inputs[] = {Bytes{}, sample_data(100000),
                          joined({sample_data(5 * kBlock), random_data(kBlock + 3)})};
  for (const char* reader : {"gzip", "pigz"}) {
    // A missing tool fails the test instead of skipping it, and the other tool is still tried.
    if (!testing::find_program(reader)) {
      ADD_FAILURE() << "no " << reader << " command: run scripts/install-deps test";
      continue;
    }
    for (const Bytes& input : inputs) {
      const Bytes stream = gzip(input);
      // Replaced for each input. The commands get the same relative name, so they must run in the
      // folder this is written to.
      testing::write_file("ours.gz", std::string(stream.begin(), stream.end()));
      EXPECT_EQ(testing::run_command({.program = reader, .arguments = {"-t", "ours.gz"}}).status, 0)
          << reader;
      const testing::CommandResult unpacked =
          testing::run_command({.program = reader, .arguments = {"-dc", "ours.gz"}});
      ASSERT_EQ(unpacked.status, 0) << unpacked.err;
      EXPECT_EQ(bytes_of(unpacked.out), input) << reader << ", " << input.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace trelmovane::helpers
