// The database client: checks the database settings at start-up and inserts trace records,
// each over a connection of its own.
#pragma once

#include <cstdint>
#include <string>

#include "lib/dborm/trace_data.h"
#include "lib/global/error.h"

namespace nimbrel::dborm {

// Checks the settings and creates the process-wide client. Opens no connection.
// Fails on an unknown or client-less driver name and on rejected connection parameters.
[[nodiscard]] MaybeError InitDbClient(const std::string& dbType, const std::string& user,
                                      const std::string& password, const std::string& host,
                                      const std::string& port, const std::string& name,
                                      const std::string& connParam);

struct InsertResult {
  std::int64_t rows = 0;  // rows the server reports as affected
  MaybeError error;
};

// Inserts record as one row of trace_data over a new connection and sets record.ID to the id
// the server assigned. Logs "Failed to insert table trace_data:" on failure. Safe to call from
// many threads at once after InitDbClient has succeeded.
InsertResult InsertTraceData(TraceData& record);

}  // namespace nimbrel::dborm
