// ZLIB_CONST makes z_stream::next_in a pointer to const, as our input is.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "trelmovane/errors.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::helpers {
namespace {

// windowBits 15 (the largest window) plus 16: zlib reads the gzip wrapper
// instead of the zlib one.
constexpr int kGzipWindowBits = 15 + 16;
// The largest window, negated: raw deflate data without any wrapper, which
// gzip writes itself around the data.
constexpr int kRawWindowBits = -15;
constexpr int kBestCompression = 9;
constexpr int kDefaultMemLevel = 8;

// Every stream begins with this member header: deflate, no flags,
// modification time 0, XFL 2 (best compression), OS 3 (Unix). These are the
// bytes that zlib writes at level 9 on Unix; fixed here, they make a stream
// the same byte for byte on every platform.
constexpr std::uint8_t kGzipHeader[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
constexpr std::size_t kGzipTrailerSize = 8;

// Large inputs are cut into blocks that threads deflate side by side. Each
// block is primed with the 32 KiB before it (the whole window deflate can
// refer back to), so matches across the cut are still found.
constexpr std::size_t kBlockSize = 128 * 1024;
constexpr std::size_t kDictionarySize = 32 * 1024;
// A sync flush ends a block with an empty stored block: up to 3 bits and the
// padding to a byte, then 4 bytes.
constexpr std::size_t kSyncFlushRoom = 8;
// Inputs below this size are deflated by one call on the calling thread.
// Measured as CPU time on a 2-core machine (level 9, 129 KiB to 4 MiB):
// deflating in blocks costs 0 to 5 % more work than one call, and a second
// thread with its own deflate state about 0.1 ms. One call takes 35 ms for
// 256 KiB of mixed text and random bytes and 6 ms for random bytes alone,
// so from two full blocks, which two threads share evenly, the time nearly
// halves; only input as trivial as zeros (0.7 ms for 256 KiB) loses, by
// 0.2 ms at most. Below two blocks the second block is partial and the gain
// shrinks towards nothing, and up to one block both ways give the same bytes.
constexpr std::size_t kSingleCallLimit = 2 * kBlockSize;

// Threads asked for by the host, capped; 0 stands for one per hardware thread.
std::atomic<int> requested_threads{0};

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
  throw CompressionError(std::string(what) +
                         " failed: " + (stream.msg != nullptr ? stream.msg : zError(code)));
}

class Deflater {
 public:
  Deflater() {
    const int code = deflateInit2(&stream_, kBestCompression, Z_DEFLATED, kRawWindowBits,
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
  void append(std::span<const std::uint8_t> bytes) {
    while (bytes_.size() - written_ < bytes.size()) grow();
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(written_));
    written_ += bytes.size();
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

void append_little_endian_32(Output& output, std::uint32_t value) {
  const std::uint8_t bytes[] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  output.append(bytes);
}

// The trailer: CRC-32 of the data, then its length modulo 2^32.
Bytes finish_member(Output&& output, uLong crc, std::size_t size) {
  append_little_endian_32(output, static_cast<std::uint32_t>(crc));
  append_little_endian_32(output, static_cast<std::uint32_t>(size));
  return std::move(output).take();
}

// The whole input in one deflate stream, on the calling thread.
Bytes gzip_in_one_call(std::span<const std::uint8_t> data) {
  Deflater deflater;
  z_stream& stream = deflater.stream();
  // deflateBound is the most the deflate data can take, so the output never
  // outgrows the reserved room; it is only touched as far as it is written,
  // which matters for data that compresses well.
  Output output(sizeof kGzipHeader + kGzipTrailerSize +
                (data.size() <= std::numeric_limits<uLong>::max()
                     ? deflateBound(&stream, static_cast<uLong>(data.size()))
                     : data.size()));
  output.append(kGzipHeader);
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
  return finish_member(std::move(output), crc32_z(0, data.data(), data.size()), data.size());
}

// Deflates the blocks of one input on several threads into one member. Each
// block is deflated from a fresh state primed with the 32 KiB before it. A
// sync flush ends every block but the last on a byte boundary without
// marking its last deflate block final, and the last ends the stream, so the
// blocks' data joined in order is one deflate stream. Its bytes depend on the
// input alone, not on which thread deflated which block, nor when.
//
// A block's output waits in a slot until all blocks before it have been
// appended. Threads take no block more than twice their number ahead of the
// first one not yet appended, which bounds the slots in use, and so the
// memory, whatever the input size.
class BlockDeflater {
 public:
  BlockDeflater(std::span<const std::uint8_t> data, std::size_t blocks, unsigned threads)
      : data_(data),
        blocks_(blocks),
        threads_(threads),
        block_bound_(compressBound(kBlockSize) + kSyncFlushRoom),
        slots_(2 * std::size_t{threads}),
        output_(sizeof kGzipHeader + blocks * block_bound_ + kGzipTrailerSize) {
    output_.append(kGzipHeader);
  }

  // Deflates every block, on the calling thread and threads_ - 1 more that
  // end before this returns.
  Bytes run() && {
    {
      std::vector<std::jthread> helpers;
      helpers.reserve(threads_ - 1);
      try {
        for (unsigned i = 1; i < threads_; ++i) helpers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // The system gives no more threads: those already running do the
        // work, and the output is the same.
      }
      work();
    }
    if (failure_) std::rethrow_exception(failure_);
    return finish_member(std::move(output_), crc_, data_.size());
  }

 private:
  struct Slot {
    Bytes compressed;
    std::size_t size = 0;
    uLong crc = 0;
    bool ready = false;
  };

  // Takes blocks in order and deflates them until none is left or a thread
  // has failed. The first failure is kept for run() to throw.
  void work() noexcept {
    std::unique_lock lock(mutex_, std::defer_lock);
    try {
      Deflater deflater;
      lock.lock();
      for (;;) {
        turn_.wait(lock, [this] {
          return failure_ || next_ == blocks_ || next_ < appended_ + slots_.size();
        });
        if (failure_ || next_ == blocks_) return;
        const std::size_t block = next_++;
        Slot& slot = slots_[block % slots_.size()];
        lock.unlock();
        deflate_block(deflater.stream(), block, slot);
        lock.lock();
        slot.ready = true;
        append_ready_slots();
      }
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      if (!failure_) failure_ = std::current_exception();
      turn_.notify_all();
    }
  }

  void deflate_block(z_stream& stream, std::size_t block, Slot& slot) const {
    const std::size_t start = block * kBlockSize;
    const std::span<const std::uint8_t> input =
        data_.subspan(start, std::min(kBlockSize, data_.size() - start));
    const bool last = block + 1 == blocks_;
    int code = deflateReset(&stream);
    if (code != Z_OK) throw_zlib_failure(code, stream, "deflateReset");
    if (start != 0) {
      code = deflateSetDictionary(&stream, data_.data() + start - kDictionarySize,
                                  static_cast<uInt>(kDictionarySize));
      if (code != Z_OK) throw_zlib_failure(code, stream, "deflateSetDictionary");
    }
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    if (slot.compressed.size() < block_bound_) slot.compressed.resize(block_bound_);
    slot.size = 0;
    for (;;) {
      stream.next_out = slot.compressed.data() + slot.size;
      stream.avail_out = piece(slot.compressed.size() - slot.size);
      code = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
      slot.size = static_cast<std::size_t>(stream.next_out - slot.compressed.data());
      if (code == Z_STREAM_END || (code == Z_OK && !last && stream.avail_out != 0)) break;
      if (code != Z_OK && code != Z_BUF_ERROR) throw_zlib_failure(code, stream, "deflate");
      slot.compressed.resize(2 * slot.compressed.size());
    }
    slot.crc = crc32_z(0, input.data(), input.size());
  }

  // Appends the slots that are next in order. Called with the lock held.
  void append_ready_slots() {
    for (;;) {
      if (appended_ == blocks_) break;
      Slot& slot = slots_[appended_ % slots_.size()];
      if (!slot.ready) break;
      output_.append(std::span(slot.compressed.data(), slot.size));
      const std::size_t length = std::min(kBlockSize, data_.size() - appended_ * kBlockSize);
      crc_ = crc32_combine(crc_, slot.crc, static_cast<z_off_t>(length));
      slot.ready = false;
      ++appended_;
    }
    turn_.notify_all();
  }

  const std::span<const std::uint8_t> data_;
  const std::size_t blocks_;
  const unsigned threads_;
  const std::size_t block_bound_;

  std::mutex mutex_;
  std::condition_variable turn_;
  // Guarded by mutex_: everything below; a slot's bytes belong to the thread
  // that took its block until the slot is marked ready.
  std::vector<Slot> slots_;
  Output output_;
  std::size_t next_ = 0;      // the next block to take
  std::size_t appended_ = 0;  // blocks appended to output_
  uLong crc_ = 0;             // CRC-32 of the appended blocks' data
  std::exception_ptr failure_;
};

}  // namespace

void set_gzip_threads(int threads) {
  if (threads < 0) {
    throw std::invalid_argument("the number of gzip threads cannot be negative: " +
                                std::to_string(threads));
  }
  requested_threads.store(std::min(threads, kMaxGzipThreads), std::memory_order_relaxed);
}

int gzip_threads() noexcept {
  const int requested = requested_threads.load(std::memory_order_relaxed);
  if (requested != 0) return requested;
  const auto hardware =
      static_cast<int>(std::min<unsigned>(std::thread::hardware_concurrency(), kMaxGzipThreads));
  return std::max(1, hardware);
}

Bytes gzip(std::span<const std::uint8_t> data) {
  if (data.size() < kSingleCallLimit) return gzip_in_one_call(data);
  const std::size_t blocks = (data.size() - 1) / kBlockSize + 1;
  const auto threads = static_cast<std::size_t>(gzip_threads());
  return BlockDeflater(data, blocks, static_cast<unsigned>(std::min(threads, blocks))).run();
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
