// Storing one batch on an open connection, all or nothing: one transaction holds the batch's id
// in the ledger table trace_batch and its rows in trace_data, stored byte for byte as a single
// insert stores them.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "lib/store/batch/trace_batch.h"
#include "lib/store/connection.h"

namespace nimbrel::store {

inline constexpr std::string_view kBatchLedgerTable = "trace_batch";

// A statement is ended before it passes this size, whatever the row limit, so that it stays
// below the server's max_allowed_packet (16 MiB by default).
inline constexpr std::size_t kMaxStatementBytes = 8 * 1024 * 1024;

// How a batch's rows travel.
enum class BatchForm {
  // Bulk executions of the single insert: its values bound as arrays and sent in one message of
  // the binary protocol, so the server parses the statement once per bulk and nothing is escaped.
  // On MariaDB's servers it costs the server about a third less processor time per row.
  kBulk,
  // Multi-row INSERT statements of the single insert's literals, escaped by the connection.
  kMultiRowText,
};

// kBulk when the server of the open connection takes bulk executions (MariaDB 10.2 and later),
// else kMultiRowText (MySQL's servers).
BatchForm batchFormFor(MYSQL* conn);

enum class BatchOutcome {
  kStored,         // committed now
  kAlreadyStored,  // the ledger holds the id: an earlier attempt committed it
  kFailed,         // not stored now; the commit outcome may be unknown, the ledger settles it
};

struct BatchInsertResult {
  BatchOutcome outcome = BatchOutcome::kStored;
  std::optional<DbFailure> failure;  // for kFailed
};

// At most maxRows rows per statement. With echo, each statement is echoed as the row insert's
// are, a bulk execution as the multi-row INSERT it amounts to. The records' ID is not sent: the
// table assigns ids.
BatchInsertResult insertBatch(MYSQL* conn, const TraceBatch& batch, std::size_t maxRows, bool echo,
                              BatchForm form);

// Removes ledger entries older than an hour, a bounded number at a time. Call only while the
// spool is empty: an entry matters only as long as its batch may still be replayed.
std::optional<DbFailure> pruneBatchLedger(MYSQL* conn);

}  // namespace nimbrel::store
