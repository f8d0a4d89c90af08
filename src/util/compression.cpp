// ZLIB_CONST makes z_stream::next_in a pointer to const, as our input is.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "trelmovane/errors.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::helpers {
namespace {

// windowBits 15 (the largest window) plus 16: zlib writes and reads the gzip
// wrapper instead of the zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kBestCompression = 9;
constexpr int kDefaultMemLevel = 8;

constexpr std::size_t kMinimumGrowth = 64 * 1024;
// Deflate cannot expand data by more than about 1032 to 1 (a 258-byte match in
// as little as two bits), so no honest member holds more than this many bytes
// per input byte.
constexpr std::size_t kMaxDeflateExpansion = 1032;

// zlib counts in uInt; larger buffers are handed over in pieces.
uInt piece(std::size_t size) {
  return static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
}

[[noreturn]] void throw_zlib_failure(int code, const z_stream& stream, const char* what) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  throw std::runtime_error(std::string(what) +
                           " failed: " + (stream.msg != nullptr ? stream.msg : zError(code)));
}

class Deflater {
 public:
  Deflater() {
    const int code = deflateInit2(&stream_, kBestCompression, Z_DEFLATED, kGzipWindowBits,
                                  kDefaultMemLevel, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) throw_zlib_failure(code, stream_, "deflateInit2");
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&stream_); }
  z_stream& stream() noexcept { return stream_; }

 private:
  z_stream stream_{};
};

class Inflater {
 public:
  Inflater() {
    const int code = inflateInit2(&stream_, kGzipWindowBits);
    if (code != Z_OK) throw_zlib_failure(code, stream_, "inflateInit2");
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }
  z_stream& stream() noexcept { return stream_; }

 private:
  z_stream stream_{};
};

// The result buffer that zlib writes into directly. Room for the expected
// size is reserved up front, which costs address space only; the buffer is
// then enlarged in geometric steps as zlib fills it, so that memory is touched
// (zeroed, then written) only as output arrives. An expectation that proves
// too small leads to geometric reallocation, whose copies add up to at most
// the final size.
class Output {
 public:
  explicit Output(std::size_t expected) {
    try {
      bytes_.reserve(expected);
    } catch (const std::bad_alloc&) {
      // Only a guess, too large for this machine: start small and grow.
    }
    bytes_.resize(std::clamp<std::size_t>(expected, 1, kMinimumGrowth));
  }
  std::size_t written() const noexcept { return written_; }

  // Points the stream at the unused room, at most what zlib can count.
  void offer(z_stream& stream) {
    stream.next_out = bytes_.data() + written_;
    stream.avail_out = piece(bytes_.size() - written_);
  }
  // Records what zlib wrote since the last offer.
  void account(const z_stream& stream) {
    written_ = static_cast<std::size_t>(stream.next_out - bytes_.data());
  }
  void grow() {
    std::size_t size = bytes_.size() + std::max(bytes_.size(), kMinimumGrowth);
    if (bytes_.size() < bytes_.capacity()) size = std::min(size, bytes_.capacity());
    bytes_.resize(size);
  }

  // The written bytes. Room reserved far beyond the result is given up for a
  // tight copy instead of being handed to the caller.
  Bytes take() && {
    bytes_.resize(written_);
    if (bytes_.capacity() > 2 * written_ + kMinimumGrowth) bytes_.shrink_to_fit();
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
  std::size_t written_ = 0;
};

// Input handed to a zlib stream piece by piece.
class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Refills the stream's input when it has used up the previous piece.
  void feed(z_stream& stream) {
    if (stream.avail_in != 0) return;
    stream.next_in = bytes_.data() + position_;
    stream.avail_in = piece(bytes_.size() - position_);
    position_ += stream.avail_in;
  }
  bool all_fed() const noexcept { return position_ == bytes_.size(); }
  // Offset of the first byte that the stream has not consumed yet.
  std::size_t consumed(const z_stream& stream) const noexcept {
    return position_ - stream.avail_in;
  }
  // Takes the stream's input back to `offset`.
  void rewind(z_stream& stream, std::size_t offset) {
    position_ = offset;
    stream.avail_in = 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

std::uint32_t little_endian_32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The output size to expect. For the usual single member the last four bytes
// are its ISIZE, the exact size when below 4 GiB. They may as well be a forged
// field, trailing zeros or the size of the last of several members, so the
// guess is kept within what the input could possibly expand to; Output then
// only reserves it and touches memory as data actually arrives.
std::size_t expected_output_size(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return 0;
  const std::size_t isize = little_endian_32(input.data() + input.size() - 4);
  return std::min(isize, input.size() * kMaxDeflateExpansion);
}

[[noreturn]] void throw_bad_member(std::size_t member, std::size_t offset,
                                   const std::string& reason) {
  throw FormatError("malformed gzip stream: member " + std::to_string(member) + " at byte " +
                    std::to_string(offset) + ": " + reason);
}

std::string reason_of(const z_stream& stream) {
  const std::string message = stream.msg != nullptr ? stream.msg : "invalid data";
  if (message == "incorrect data check") return "CRC-32 mismatch";
  if (message == "incorrect length check") return "length (ISIZE) mismatch";
  return message;
}

// Decodes one member starting where `input` stands into `output`. Returns the
// offset just past its trailer. zlib is never offered room beyond one byte
// past `limit` bytes of output in all, so a stream that holds more is stopped
// as soon as it passes the limit, whatever its size fields claim.
std::size_t inflate_member(z_stream& stream, Input& input, Output& output, std::size_t member,
                           std::size_t start, std::size_t limit) {
  for (;;) {
    input.feed(stream);
    output.offer(stream);
    const std::size_t allowed = limit - output.written();
    if (allowed < stream.avail_out) stream.avail_out = static_cast<uInt>(allowed + 1);
    const int code = inflate(&stream, Z_NO_FLUSH);
    output.account(stream);
    if (output.written() > limit) {
      throw FormatError("gzip stream holds more than " + std::to_string(limit) +
                        " bytes of data, the most accepted");
    }
    if (code == Z_STREAM_END) return input.consumed(stream);
    if (code == Z_OK) continue;
    // No progress: either the output is full (perhaps only the trailer is
    // left, which needs no room, hence the retry above before growing) or the
    // input ended inside the member.
    if (code == Z_BUF_ERROR && stream.avail_out == 0) {
      output.grow();
    } else if (code == Z_BUF_ERROR && stream.avail_in == 0 && input.all_fed()) {
      throw_bad_member(member, start, "truncated (unexpected end of input)");
    } else if (code == Z_MEM_ERROR) {
      throw std::bad_alloc();
    } else {
      throw_bad_member(member, start, reason_of(stream));
    }
  }
}

}  // namespace

Bytes gzip(std::span<const std::uint8_t> data) {
  Deflater deflater;
  z_stream& stream = deflater.stream();
  // deflateBound covers the gzip header and trailer too, so the output never
  // outgrows the reserved room; it is only touched as far as it is written,
  // which matters for data that compresses well.
  Output output(data.size() <= std::numeric_limits<uLong>::max()
                    ? deflateBound(&stream, static_cast<uLong>(data.size()))
                    : data.size());
  Input input(data);
  for (;;) {
    input.feed(stream);
    output.offer(stream);
    const int flush = input.all_fed() ? Z_FINISH : Z_NO_FLUSH;
    const int code = deflate(&stream, flush);
    output.account(stream);
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) throw_zlib_failure(code, stream, "deflate");
    if (stream.avail_out == 0) output.grow();
  }
  return std::move(output).take();
}

Bytes gunzip(std::span<const std::uint8_t> bytes_obj) {
  return gunzip(bytes_obj, std::numeric_limits<std::size_t>::max());
}

Bytes gunzip(std::span<const std::uint8_t> bytes_obj, std::size_t max_output_size) {
  if (bytes_obj.empty()) return {};
  Inflater inflater;
  z_stream& stream = inflater.stream();
  Output output(std::min(expected_output_size(bytes_obj), max_output_size));
  Input input(bytes_obj);
  std::size_t start = 0;
  for (std::size_t member = 1;; ++member) {
    if (bytes_obj.size() - start < 2 || bytes_obj[start] != 0x1f || bytes_obj[start + 1] != 0x8b) {
      if (bytes_obj.size() - start == 1 && bytes_obj[start] == 0x1f) {
        throw_bad_member(member, start, "truncated (unexpected end of input)");
      }
      throw_bad_member(member, start, "does not begin with the gzip identification bytes");
    }
    std::size_t end = inflate_member(stream, input, output, member, start, max_output_size);
    while (end < bytes_obj.size() && bytes_obj[end] == 0) ++end;
    if (end == bytes_obj.size()) break;
    start = end;
    input.rewind(stream, start);
    if (inflateReset(&stream) != Z_OK) throw_zlib_failure(Z_STREAM_ERROR, stream, "inflateReset");
  }
  return std::move(output).take();
}

}  // namespace trelmovane::helpers
