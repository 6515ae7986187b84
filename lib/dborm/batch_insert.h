// Storing one batch on an open connection, all or nothing: one transaction holds the batch's id
// in the ledger table trace_batch and its rows in trace_data, written as multi-row INSERT
// statements with the same literals and escaping as a single insert.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "lib/dborm/connection.h"
#include "lib/dborm/trace_batch.h"

namespace nimbrel::dborm {

inline constexpr std::string_view kBatchLedgerTable = "trace_batch";

// An INSERT statement is ended before it passes this size, whatever the row limit, so that it
// stays below the server's max_allowed_packet (16 MiB by default).
inline constexpr std::size_t kMaxStatementBytes = 8 * 1024 * 1024;

enum class BatchOutcome {
  kStored,         // committed now
  kAlreadyStored,  // the ledger holds the id: an earlier attempt committed it
  kFailed,         // not stored now; the commit outcome may be unknown, the ledger settles it
};

struct BatchInsertResult {
  BatchOutcome outcome = BatchOutcome::kStored;
  std::optional<DbFailure> failure;  // for kFailed
};

// At most maxRows rows per INSERT. With echo, each statement is echoed as the row insert's are.
// The records' ID is not sent: the table assigns ids.
BatchInsertResult insertBatch(MYSQL* conn, const TraceBatch& batch, std::size_t maxRows, bool echo);

// Removes ledger entries older than an hour, a bounded number at a time. Call only while the
// spool is empty: an entry matters only as long as its batch may still be replayed.
std::optional<DbFailure> pruneBatchLedger(MYSQL* conn);

}  // namespace nimbrel::dborm
