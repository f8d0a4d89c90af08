// Small utilities of the node: public address discovery, the size text of the
// status listings, and gzip compression of whole byte strings.
#ifndef TRELMOVANE_UTIL_HELPERS_HPP
#define TRELMOVANE_UTIL_HELPERS_HPP

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "trelmovane/types.hpp"

namespace trelmovane::helpers {

// Asks the IP responder (the project's configured host, port 80) for this
// node's public IPv4 address: one HTTP/1.1 GET of "/ip_responder.php", one
// receive of at most 4096 bytes. Returns everything after the marker
// "VORNALE_IP_RESPONDER:" unchanged when the answer holds the marker exactly
// once, and "127.0.0.1" otherwise. When the responder cannot be reached, does
// not answer within the time limit or answers with bytes that are not UTF-8,
// prints "Could not connect to IP responder, please configure your public
// IP:PORT manually" and returns "127.0.0.1". Never throws for network failures.
std::string get_public_ip();

// The short size text of a number of bytes: the number, one space and a unit
// out of "Bytes", "KiloBytes", "MegaBytes", "GB", "TB", "PB". The value is
// divided by 1024 while it is at least 1024 and a larger unit is left, then
// written with two decimals rounded to the nearest (an exact tie goes to the
// even digit), without trailing zeros after the point nor a bare point. The
// unit changes on the unrounded value, so a count just under a step prints as
// 1024 of the smaller unit. Values below 1024, zero and negatives included,
// stay in "Bytes" as they are. Prints nothing.
//
//   0 ⇒ "0 Bytes"                1 ⇒ "1 Bytes"             1023 ⇒ "1023 Bytes"
//   1024 ⇒ "1 KiloBytes"         1536 ⇒ "1.5 KiloBytes"    1048575 ⇒ "1024 KiloBytes"
//   1234567 ⇒ "1.18 MegaBytes"   5905580032 ⇒ "5.5 GB"     2^50 ⇒ "1 PB"
//   2^60 ⇒ "1024 PB"             -2048 ⇒ "-2048 Bytes"     1.5 ⇒ "1.5 Bytes"
//
// The fractional form throws std::invalid_argument for an infinite or NaN
// value, which counts no bytes.
std::string human_readable_file_size(std::int64_t bytes);
std::string human_readable_file_size(double bytes);

// Every other integer type (int, std::size_t, std::uintmax_t, ...) gives the
// same text as the std::int64_t form for the same number.
template <std::integral Integer>
std::string human_readable_file_size(Integer bytes) requires(!std::same_as<Integer, std::int64_t> &&
                                                             !std::same_as<Integer, bool>) {
  if constexpr (std::is_unsigned_v<Integer> && sizeof(Integer) >= sizeof(std::int64_t)) {
    // Only counts of 8192 PB and more do not fit; the text of a count that
    // large does not depend on its last bits.
    if (bytes > static_cast<Integer>(std::numeric_limits<std::int64_t>::max())) {
      return human_readable_file_size(static_cast<double>(bytes));
    }
  }
  return human_readable_file_size(static_cast<std::int64_t>(bytes));
}

// One complete gzip stream (RFC 1952) holding `data`: a single member with a
// ten-byte header (deflate, no name, comment or extra field, modification time
// 0, XFL 2, OS 3), the deflate data at compression level 9 and the trailer
// with the CRC-32 and the length of `data` modulo 2^32. The empty byte string
// gives a valid stream of one empty member.
//
// Inputs of 256 KiB and more are cut into blocks of 128 KiB that several
// threads deflate at once (see set_gzip_threads); the member stays one
// ordinary gzip member that every reader takes, a few bytes per block larger
// than a single deflate stream would be. The output depends only on `data`:
// the same input gives the same bytes whatever the number of threads, on
// every platform. The threads end before gzip returns. Memory beyond the
// result stays under about 1 MiB per thread. Throws std::bad_alloc when
// memory runs out, and CompressionError when zlib itself fails (a zlib of
// another version at run time).
Bytes gzip(std::span<const std::uint8_t> data);

// The most threads that gzip uses: beyond it a thread adds about 1 MiB of
// memory and no speed that a node's messages need.
inline constexpr int kMaxGzipThreads = 64;

// Sets how many threads each later call of gzip uses for a large input: at
// most `threads`, capped at kMaxGzipThreads, and no more than the input has
// blocks. 0, the initial setting, means one per hardware thread (capped
// alike); 1 deflates the blocks one after another on the calling thread.
// Changes the speed of gzip, never its output. May be called at any time from
// any thread; a gzip call already running keeps the number it started with.
// Throws std::invalid_argument for a negative count, and keeps the setting.
void set_gzip_threads(int threads);

// The most threads that a later call of gzip uses for a large input, as the
// setting above gives it: set_gzip_threads(1000) ⇒ kMaxGzipThreads,
// set_gzip_threads(0) ⇒ the hardware threads (at least 1, at most
// kMaxGzipThreads).
int gzip_threads() noexcept;

// The data of a gzip stream: the contents of all its members joined in order.
// Zero bytes after a member are skipped; the empty byte string, a stream of
// no members, gives the empty byte string. Header fields (extra field, file
// name, comment, header CRC) are read and checked, and their contents ignored.
// Throws FormatError, and returns nothing of what was decoded, when a member
// does not begin with the gzip identification bytes (this includes input
// that begins with zero bytes), a member is truncated, its header or deflate
// data is malformed, or its CRC-32 or length does not match its contents; the
// message names the member (counted from 1) and its byte offset. Throws
// std::bad_alloc when memory runs out, and CompressionError as gzip does.
// Memory use stays proportional to the size of the input plus the size of the
// output.
//
// Output size is not limited here: a stream of 1 MB can hold 1 GB of data.
// Input from peers or any other untrusted source must use the form below.
Bytes gunzip(std::span<const std::uint8_t> bytes_obj);

// gunzip that accepts at most `max_output_size` bytes of data from all
// members together. A stream that holds more is refused with FormatError
// ("gzip stream holds more than <max_output_size> bytes of data, the most
// accepted"), and nothing of it is returned; decoding stops as soon as the
// limit is passed, so memory stays within about twice the limit plus the
// input, whatever the stream's size fields claim. Malformed streams are
// refused as by gunzip above; a stream that is malformed after the limit is
// refused for its size.
Bytes gunzip(std::span<const std::uint8_t> bytes_obj, std::size_t max_output_size);

}  // namespace trelmovane::helpers

#endif  // TRELMOVANE_UTIL_HELPERS_HPP
