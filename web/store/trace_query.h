// The reading queries over trace_data: their statement texts and arguments. Every value travels
// as a statement parameter; only the shape of the statement (which conditions, how many interface
// types) depends on the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/store/trace_insert.h"
#include "lib/wire/trace_data.h"

namespace nimbrel::web {

// Where a page ended: the last row's timestamp and id. Rows come in (timestamp, id) order.
struct Cursor {
  std::int64_t timestamp = 0;
  std::int64_t id = 0;
  bool operator==(const Cursor&) const = default;
};

struct TraceFilter {
  std::optional<std::int64_t> task;
  std::optional<std::string> imsi;
  std::vector<std::int64_t> ifTypes;  // any of them; empty: all
  std::optional<std::int64_t> from;   // timestamp >= from
  std::optional<std::int64_t> to;     // timestamp < to
  std::optional<Cursor> after;        // rows after this one
};

struct Query {
  std::string sql;
  std::vector<store::SqlArg> args;  // views into the filter, which must outlive them
};

// Every column, in the record's field order, for readRows.
extern const char* const kRecordColumns;

// At most rows matching rows in (timestamp, id) order.
Query SearchQuery(const TraceFilter& filter, std::size_t rows);
// The row with this id.
Query RecordQuery(std::int64_t id);
// Earlier rows of record's connection and direction (same addresses and ports), newest first:
// at most rows of them, none with a timestamp below oldest. Views into record.
Query EarlierOfConnectionQuery(const TraceData& record, std::int64_t oldest, std::int64_t rows);

}  // namespace nimbrel::web
