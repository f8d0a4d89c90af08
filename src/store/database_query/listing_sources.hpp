// What reads the records of the library's listings (listings.hpp,
// replica_health.hpp) from a Reading.
#ifndef TRELMOVANE_SRC_STORE_DATABASE_QUERY_LISTING_SOURCES_HPP
#define TRELMOVANE_SRC_STORE_DATABASE_QUERY_LISTING_SOURCES_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "store/database_query/reading.hpp"
#include "store/statement.hpp"
#include "trelmovane/store/database_query/listings.hpp"

namespace trelmovane::database_query {

// Makes the record of the row that `row` sits on; it may run lookups on
// `reading` meanwhile, which read what the row was read from.
template <class Record>
using ReadRecord = std::function<Record(Reading& reading, const detail::Statement& row)>;

// The two statements of a listing that is read in batches by its rows' key
// (an INTEGER PRIMARY KEY, which AUTOINCREMENT never hands out twice).
struct KeyedQuery {
  // The largest key among the listing's rows, as one row of one column (NULL
  // without rows): "SELECT MAX(id) FROM <table> WHERE <the listing's
  // condition>". Its placeholders are the listing's values.
  std::string_view last_key;
  // The listing's rows with their key in column 0, in key order, from the
  // listing's values, then the key after which a batch starts, the last key
  // and the batch's size: "<the listing's statement> AND id > ? AND id <= ?
  // ORDER BY id LIMIT ?".
  std::string_view rows;
};

// The records of a listing, read in batches of at most kBatch rows. Each batch
// is read, lookups included, in one short read of its own (its statement sits
// on a row meanwhile) and then handed out: between two records the listing
// holds no read of the database, so writers never wait on it, and what it
// holds does not grow with the number of rows. The next batch starts after
// the last key handed out and stops at the last key that the listing found
// when it started: a row is handed out at most once, a row that exists from
// the start to the end of the listing exactly once, and rows added while it
// is read (whose keys are larger) are left out, so that a loop that adds rows
// ends.
template <class Record>
class KeyedRows final : public Listing<Record>::Source {
 public:
  static constexpr std::int64_t kBatch = 256;

  KeyedRows(std::unique_ptr<Reading> reading, KeyedQuery query, ReadRecord<Record> read)
      : reading_(std::move(reading)), query_(query), read_(std::move(read)) {}

  // The reading that the listing reads on; a caller that holds one of its
  // statements on a row across start() reads that row in the first batch's
  // read (see Reading).
  Reading& reading() noexcept { return *reading_; }

  // Finds the last key and reads the first batch, in one read, with `values`
  // bound first to both statements. Throws DatabaseError.
  void start(std::vector<Value> values) {
    values_ = std::move(values);
    const HeldLookup last_key(reading_->statement(query_.last_key), values_);
    last_key_ = last_key->integer(0);
    if (last_key_) read_batch();
  }

  std::optional<Record> next() override {
    if (batch_.empty() && more_) read_batch();
    if (batch_.empty()) return std::nullopt;
    std::optional<Record> record(std::move(batch_.front()));
    batch_.pop_front();
    return record;
  }

 private:
  // Reads the rows after `after_` and keeps their records; ends with the
  // statement reset, so that no read stays open.
  void read_batch() {
    std::vector<Value> values = values_;
    values.insert(values.end(), {after_, *last_key_, kBatch});
    detail::Statement& rows = reading_->statement(query_.rows);
    std::int64_t read = 0;
    try {
      for (bool found = rows.run(values); found; found = rows.next(), ++read) {
        // An INTEGER PRIMARY KEY column always holds an integer.
        after_ = rows.integer(0).value_or(after_);
        batch_.push_back(read_(*reading_, rows));
      }
    } catch (...) {
      rows.reset();
      throw;
    }
    more_ = read == kBatch && after_ < *last_key_;
  }

  // Declared first: the statements are finalized before the reading closes.
  std::unique_ptr<Reading> reading_;
  KeyedQuery query_;
  ReadRecord<Record> read_;
  std::vector<Value> values_;
  std::optional<std::int64_t> last_key_;
  std::int64_t after_ = std::numeric_limits<std::int64_t>::min();
  bool more_ = false;
  std::deque<Record> batch_;
};

// The number of owned data items of `node` and the listing of their records,
// read from `query` over data_owned: the number is counted in the read of the
// first batch.
template <class Record>
std::pair<std::int64_t, Listing<Record>> counted_owned_items(const Node& node, KeyedQuery query,
                                                             ReadRecord<Record> read) {
  auto rows =
      std::make_unique<KeyedRows<Record>>(std::make_unique<Reading>(node), query, std::move(read));
  std::int64_t count = 0;
  {
    const HeldLookup counted(rows->reading().statement("SELECT COUNT(*) FROM data_owned"), {});
    // COUNT(*) always gives one integer.
    count = counted->integer(0).value_or(0);
    rows->start({});
  }
  return {count, Listing<Record>(std::move(rows))};
}

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_SRC_STORE_DATABASE_QUERY_LISTING_SOURCES_HPP
