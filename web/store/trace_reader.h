// Reads trace records with the read-only account: each query a prepared statement whose values
// are bound as parameters, on a pooled connection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/global/checked.h"
#include "lib/wire/trace_data.h"
#include "web/store/connection_pool.h"
#include "web/store/trace_query.h"

namespace nimbrel::web {

class TraceReader {
 public:
  explicit TraceReader(ConnectionPool& pool) : pool_(pool) {}

  // The rows a query selects (kRecordColumns). A connection that broke before the query was
  // sent is replaced once.
  Checked<std::vector<TraceData>> Run(const Query& query);

  Checked<std::vector<TraceData>> Search(const TraceFilter& filter, std::size_t rows) {
    return Run(SearchQuery(filter, rows));
  }
  Checked<std::optional<TraceData>> Record(std::int64_t id);

 private:
  ConnectionPool& pool_;
};

}  // namespace nimbrel::web
