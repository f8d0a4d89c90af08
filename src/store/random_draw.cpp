#include "store/random_draw.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "detail/openssl_error.hpp"
#include "store/statement.hpp"
#include "store/transaction.hpp"
#include "store/values.hpp"

namespace trelmovane::detail {
namespace {

using database_connection::Connection;
using database_connection::Params;

// The ids tried for each row before the candidates are read. When half the
// rows qualify, all of them miss once in 65,000 draws; when few qualify, they
// cost 16 lookups by key before the candidates serve the draw.
constexpr std::uint64_t kQuickTries = 16;

// The same where an index of the qualifying rows serves the candidates (the
// draws with a condition). A try reads a row anywhere in the table, a page
// from the disk or the system's cache on a large one, which costs as much as
// reading some hundred candidates from the index: when half the rows
// qualify, both tries miss once in four draws, which then read at most the
// bound of candidates before they draw on.
constexpr std::uint64_t kQuickTriesBeforeIndex = 2;

// The ranks tried for each row before the other ways take over. A rank
// names a row that the draw refuses only when the row is the own node, has
// the excluded key or was drawn before (or when a writer went past the
// triggers): with two of three ranks refused, all 8 tries miss once in 26
// draws, and then the ways below read so few candidates that little is lost.
constexpr std::uint64_t kTriesPerRank = 8;

// The tries by id that one drawn row may take before the draw falls back to
// the shuffled statement, where the draw's index is missing. A draw among
// rows of which one in eight qualifies falls back once in 26 million draws.
constexpr std::uint64_t kTriesPerRow = 128;

// The tries by id for one row, in times the candidates' bound, when more
// candidates than the bound qualify: each try then finds a row with a chance
// of at least bound / ids = 4 / sqrt(ids), so that 8 * bound tries miss with
// a chance below e^-128. (Where the bound is at its largest, on a range of
// more than 2^32 ids, the fallback may come sooner; it is exact too.)
constexpr std::uint64_t kTriesPerBound = 8;

// The candidates are read whole up to this many (times 4 * sqrt(ids)): a read
// of candidates costs a step each, a lookup by id a descent of the key, and
// both ways stay within about sqrt(ids) steps.
constexpr std::uint64_t kBoundPerRootOfIds = 4;
constexpr std::uint64_t kSmallestBound = 64;
// 512 KiB of ids at most, held while the draw lasts.
constexpr std::uint64_t kLargestBound = std::uint64_t{1} << 16;

// OpenSSL's generator keeps one instance per thread, seeded from the system's
// secure source and reseeded as it goes: unlike a generator of our own seeded
// once, what it gave does not tell what it gives next, and forked processes
// do not repeat each other's draws.
std::uint64_t random_word() {
  unsigned char bytes[sizeof(std::uint64_t)];
  check_crypto(RAND_bytes(bytes, sizeof bytes) == 1, "cannot draw a random id");
  std::uint64_t word = 0;
  for (const unsigned char byte : bytes) word = word << 8 | byte;
  return word;
}

// A uniform integer from 0 to `largest`, both included.
std::uint64_t uniform_up_to(std::uint64_t largest) {
  constexpr std::uint64_t kLargestWord = std::numeric_limits<std::uint64_t>::max();
  if (largest == kLargestWord) return random_word();
  const std::uint64_t bound = largest + 1;
  // The words from the last, incomplete run of `bound` values on would favour
  // the small results: they are drawn again.
  const std::uint64_t end = kLargestWord - kLargestWord % bound;
  for (;;) {
    if (const std::uint64_t word = random_word(); word < end) return word % bound;
  }
}

std::uint64_t square_root(std::uint64_t value) {
  std::uint64_t root = 0;
  for (std::uint64_t bit = std::uint64_t{1} << 31; bit != 0; bit >>= 1) {
    const std::uint64_t tried = root | bit;
    if (tried * tried <= value) root = tried;
  }
  return root;
}

struct IdRange {
  std::int64_t smallest = 0;
  std::uint64_t span = 0;  // the largest id minus the smallest

  std::int64_t id_at(std::uint64_t offset) const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(smallest) + offset);
  }

  // The most candidates that are read whole.
  std::uint64_t candidate_bound() const {
    return std::clamp(kBoundPerRootOfIds * square_root(span), kSmallestBound, kLargestBound);
  }

  // The tries by id for one row where the draw's index is missing. A range
  // of fewer ids than kTriesPerRow gets as many tries as it has ids: the
  // shuffled statement reads so small a table at little cost.
  std::uint64_t tries_without_index() const {
    return span < kTriesPerRow ? span + 1 : kTriesPerRow;
  }

  // The tries by id for one row when more candidates than the bound qualify.
  std::uint64_t tries_beyond_bound() const {
    return std::max(tries_without_index(), kTriesPerBound * candidate_bound());
  }
};

// None when the table has no row.
std::optional<IdRange> read_id_range(Connection& connection, std::string_view statement) {
  const std::optional<Row> row = connection.execute(statement).fetch_one();
  if (!row || row->size() != 2) return std::nullopt;
  const std::optional<std::int64_t> smallest = integer_of((*row)[0]);
  const std::optional<std::int64_t> largest = integer_of((*row)[1]);
  if (!smallest || !largest) return std::nullopt;
  return IdRange{*smallest,
                 static_cast<std::uint64_t>(*largest) - static_cast<std::uint64_t>(*smallest)};
}

// The rows drawn so far, and the lookup that checks a drawn id against the
// draw's conditions. An id drawn before is passed over without a lookup: each
// row found is then uniform among the qualifying rows not drawn yet.
class Found {
 public:
  Found(Connection& connection, const DrawStatements& statements, const Params& conditions,
        std::size_t count)
      : row_with_id_(connection, statements.row_with_id), values_(conditions), count_(count) {
    values_.emplace_back(std::int64_t{0});
  }

  bool complete() const { return rows_.size() == count_; }
  std::size_t missing() const { return count_ - rows_.size(); }

  // Looks the row of `id` up unless it was found before; true when it
  // qualifies.
  bool try_id(std::int64_t id) {
    if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
    values_.back() = id;
    if (!row_with_id_.run(values_)) return false;
    ids_.push_back(id);
    rows_.push_back(row_with_id_.row());
    row_with_id_.reset();
    return true;
  }

  std::vector<Row> take() { return std::move(rows_); }

 private:
  Statement row_with_id_;
  Params values_;
  std::size_t count_;
  std::vector<std::int64_t> ids_;
  std::vector<Row> rows_;
};

void draw_by_ids(Found& found, const IdRange& range, std::uint64_t tries) {
  while (tries > 0 && !found.complete()) {
    found.try_id(range.id_at(uniform_up_to(range.span)));
    --tries;
  }
}

// The number of ranks, where the draw has complete ranks; none where it has
// none.
std::optional<std::uint64_t> count_ranks(Connection& connection,
                                         const DrawStatements::Ranks& ranks) {
  if (ranks.complete.empty() || !connection.execute(ranks.complete).fetch_one()) {
    return std::nullopt;
  }
  const std::optional<Row> last = connection.execute(ranks.last).fetch_one();
  const std::optional<std::int64_t> count = last ? integer_of(last->front()) : std::nullopt;
  return count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
}

void draw_by_ranks(Found& found, Connection& connection, const DrawStatements::Ranks& ranks,
                   std::uint64_t count, std::uint64_t tries) {
  Statement id_at(connection, ranks.id_at);
  for (; tries > 0 && !found.complete(); --tries) {
    const auto rank = static_cast<std::int64_t>(1 + uniform_up_to(count - 1));
    const std::optional<std::int64_t> id = id_at.run({rank}) ? id_at.integer(0) : std::nullopt;
    id_at.reset();
    if (id) found.try_id(*id);
  }
}

bool has_index(Connection& connection, const DrawStatements& statements) {
  return statements.index_exists.empty() ||
         connection.execute(statements.index_exists).fetch_one().has_value();
}

// The candidates' ids, when fewer than `bound`; none when there are more.
std::optional<std::vector<std::int64_t>> candidate_ids(Connection& connection,
                                                       const DrawStatements& statements,
                                                       std::uint64_t bound) {
  Statement read(connection, statements.candidate_ids);
  std::vector<std::int64_t> ids;
  for (bool row = read.run({static_cast<std::int64_t>(bound)}); row; row = read.next()) {
    if (const std::optional<std::int64_t> id = read.integer(0)) ids.push_back(*id);
  }
  if (ids.size() >= bound) return std::nullopt;
  return ids;
}

// Checks the candidates in random order (a Fisher-Yates shuffle, made as far
// as it goes) until enough rows are found or every candidate was checked.
void draw_among(Found& found, std::vector<std::int64_t>& candidates) {
  for (std::size_t next = 0; next < candidates.size() && !found.complete(); ++next) {
    const std::size_t picked = next + uniform_up_to(candidates.size() - next - 1);
    std::swap(candidates[next], candidates[picked]);
    found.try_id(candidates[next]);
  }
}

}  // namespace

ReadingConnection::ReadingConnection(const Node& node)
    : connection_(database_connection::open_node_database(node)),
      read_(connection_, Transaction::Kind::read) {}

std::vector<Row> draw_rows(Connection& connection, const DrawStatements& statements,
                           const Params& conditions, std::size_t count) {
  Found found(connection, statements, conditions, count);
  if (const std::optional<std::uint64_t> ranks = count_ranks(connection, statements.ranks)) {
    if (*ranks == 0) return {};
    draw_by_ranks(found, connection, statements.ranks, *ranks, kTriesPerRank * count);
    if (found.complete()) return found.take();
  }
  const std::optional<IdRange> range = read_id_range(connection, statements.id_range);
  if (!range) return found.take();
  const std::uint64_t bound = range->candidate_bound();
  // Where ids are fewer than the bound, the candidates are no more either.
  const std::uint64_t quick_tries =
      statements.index_exists.empty() ? kQuickTries : kQuickTriesBeforeIndex;
  if (range->span >= bound) draw_by_ids(found, *range, quick_tries * count);
  if (found.complete()) return found.take();
  if (!has_index(connection, statements)) {
    draw_by_ids(found, *range, range->tries_without_index() * found.missing());
  } else if (std::optional<std::vector<std::int64_t>> candidates =
                 candidate_ids(connection, statements, bound)) {
    // The candidates hold every qualifying row, and each is checked at most
    // once: when they run out, the rows found are all that qualify, in an
    // order drawn uniformly.
    draw_among(found, *candidates);
    return found.take();
  } else {
    draw_by_ids(found, *range, range->tries_beyond_bound() * found.missing());
  }
  if (found.complete()) return found.take();
  return connection.execute(statements.shuffled, conditions).fetch_all();
}

std::vector<Row> draw_rows(const Node& node, const DrawStatements& statements,
                           const Params& conditions, std::size_t count) {
  ReadingConnection reading(node);
  return draw_rows(reading.connection(), statements, conditions, count);
}

std::optional<Row> draw_row(Connection& connection, const DrawStatements& statements,
                            const Params& conditions) {
  std::vector<Row> rows = draw_rows(connection, statements, conditions, 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<Row> draw_row(const Node& node, const DrawStatements& statements,
                            const Params& conditions) {
  ReadingConnection reading(node);
  return draw_row(reading.connection(), statements, conditions);
}

std::optional<std::int64_t> draw_id(Connection& connection, const DrawStatements& statements,
                                    const Params& conditions) {
  const std::optional<Row> row = draw_row(connection, statements, conditions);
  if (!row) return std::nullopt;
  return integer_of(row->front());
}

std::optional<std::int64_t> draw_id(const Node& node, const DrawStatements& statements,
                                    const Params& conditions) {
  ReadingConnection reading(node);
  return draw_id(reading.connection(), statements, conditions);
}

}  // namespace trelmovane::detail
