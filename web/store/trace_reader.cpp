// Results are bound column by column; texts and byte strings are fetched at their real length
// after a first fetch that only learns it.
#include "web/store/trace_reader.h"

#include <errmsg.h>
#include <mysql.h>

#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

namespace nimbrel::web {
namespace {

// Must equal the number of columns in kRecordColumns; runOn refuses a result of another width
// before it binds buffers.
constexpr std::size_t kColumns = 13;

struct StatementCloser {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};
using Statement = std::unique_ptr<MYSQL_STMT, StatementCloser>;

// Reads the error out of the statement, so it has to be called before the statement is closed.
Error statementError(MYSQL_STMT* stmt) {
  return store::errorText(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt),
                          mysql_stmt_error(stmt));
}

// Whether the failure came from a connection that was gone before anything was done.
bool connectionGone(MYSQL_STMT* stmt) {
  const unsigned number = mysql_stmt_errno(stmt);
  return number == CR_SERVER_GONE_ERROR || number == CR_SERVER_LOST;
}

// Points each bind at the values in args instead of copying them, so args, binds and lengths must
// stay in place until the statement has executed. lengths gets its full size up front, because
// growing it later would leave the bind.length pointers dangling.
void bindArguments(const std::vector<store::SqlArg>& args, std::vector<MYSQL_BIND>& binds,
                   std::vector<unsigned long>& lengths) {
  binds.assign(args.size(), MYSQL_BIND{});
  lengths.assign(args.size(), 0);
  for (std::size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& bind = binds[i];
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = const_cast<std::int64_t*>(&value);
          } else if constexpr (std::is_same_v<T, std::string_view>) {
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = const_cast<char*>(value.data());
            lengths[i] = value.size();
            bind.length = &lengths[i];
          } else {
            // The remaining alternative holds bytes; bound as a blob, they are not taken for text
            // in some character set.
            bind.buffer_type = MYSQL_TYPE_BLOB;
            bind.buffer = const_cast<std::uint8_t*>(value.bytes.data());
            lengths[i] = value.bytes.size();
            bind.length = &lengths[i];
          }
        },
        args[i]);
  }
}

// One fetched row's buffers: integers in place, the texts fetched afterwards at their length.
struct RowBuffers {
  // bindRow stores the addresses of the other arrays in here, so a RowBuffers must not be copied
  // or moved once it is bound.
  std::array<MYSQL_BIND, kColumns> binds{};
  std::array<std::int64_t, kColumns> integers{};
  std::array<unsigned long, kColumns> lengths{};
  std::array<my_bool, kColumns> nulls{};
  std::array<my_bool, kColumns> errors{};
};

// Follows the order of kRecordColumns: true for columns 2 to 5 (imsi, msisdn and the two
// addresses) and for 11 and 12 (raw_msg and dec_msg).
constexpr std::array<bool, kColumns> kIsText = {false, false, true,  true,  true, true, false,
                                                false, false, false, false, true, true};

void bindRow(RowBuffers& row) {
  for (std::size_t i = 0; i < kColumns; ++i) {
    MYSQL_BIND& bind = row.binds[i];
    bind = MYSQL_BIND{};
    bind.length = &row.lengths[i];
    bind.is_null = &row.nulls[i];
    bind.error = &row.errors[i];
    if (kIsText[i]) {
      bind.buffer_type = MYSQL_TYPE_BLOB;  // no buffer: the first fetch learns the length
    } else {
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &row.integers[i];
    }
  }
}

// Works on the row that mysql_stmt_fetch has just made current: that fetch left the column's
// length in row, and here a string of exactly that size is filled from offset 0. NULL and an empty
// value both become an empty string without another call.
Checked<std::string> fetchText(MYSQL_STMT* stmt, RowBuffers& row, unsigned column) {
  std::string text(row.lengths[column], '\0');
  if (text.empty() || row.nulls[column]) return std::string();
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_BLOB;
  bind.buffer = text.data();
  bind.buffer_length = text.size();
  unsigned long length = 0;
  bind.length = &length;
  if (mysql_stmt_fetch_column(stmt, &bind, column, 0) != 0) return statementError(stmt);
  return text;
}

Checked<TraceData> fetchRecord(MYSQL_STMT* stmt, RowBuffers& row) {
  std::array<std::string, kColumns> texts;
  for (unsigned i = 0; i < kColumns; ++i) {
    if (!kIsText[i]) continue;
    Checked<std::string> text = fetchText(stmt, row, i);
    if (!text) return text.error();
    texts[i] = *std::move(text);
  }
  // The index in each line is the column's position in kRecordColumns. Integers were filled by the
  // fetch itself, the others by fetchText above.
  TraceData record;
  record.ID = row.integers[0];
  record.TaskID = row.integers[1];
  record.Imsi = std::move(texts[2]);
  record.Msisdn = std::move(texts[3]);
  record.SrcAddr = std::move(texts[4]);
  record.DstAddr = std::move(texts[5]);
  record.IfType = row.integers[6];
  record.MsgType = row.integers[7];
  record.MsgDirect = row.integers[8];
  record.Length = row.integers[9];
  record.Timestamp = row.integers[10];
  record.RawMsg.assign(texts[11].begin(), texts[11].end());
  record.DecMsg = std::move(texts[12]);
  return record;
}

struct Attempt {
  Checked<std::vector<TraceData>> rows;
  bool retry = false;  // the connection was gone before the statement ran
};

// Runs the whole life of one statement on conn: prepare, bind, execute, store and fetch. Errors
// are turned into values before stmt closes the statement on return.
Attempt runOn(MYSQL* conn, const Query& query) {
  Statement stmt(mysql_stmt_init(conn));
  if (!stmt) return {Error("out of memory"), false};
  if (mysql_stmt_prepare(stmt.get(), query.sql.data(), query.sql.size()) != 0) {
    // Only a failed prepare can ask for another attempt, since the query has not been executed by
    // then. Losing the connection later is reported as an ordinary error.
    return {statementError(stmt.get()), connectionGone(stmt.get())};
  }
  std::vector<MYSQL_BIND> params;
  std::vector<unsigned long> lengths;
  bindArguments(query.args, params, lengths);
  if ((!params.empty() && mysql_stmt_bind_param(stmt.get(), params.data()) != 0) ||
      mysql_stmt_execute(stmt.get()) != 0) {
    return {statementError(stmt.get()), false};
  }
  if (mysql_stmt_field_count(stmt.get()) != kColumns) return {Error("unexpected columns"), false};
  RowBuffers row;
  bindRow(row);
  // Storing brings the whole result to the client, which is what lets mysql_stmt_num_rows give the
  // full count for reserve below.
  if (mysql_stmt_bind_result(stmt.get(), row.binds.data()) != 0 ||
      mysql_stmt_store_result(stmt.get()) != 0) {
    return {statementError(stmt.get()), false};
  }
  std::vector<TraceData> records;
  records.reserve(mysql_stmt_num_rows(stmt.get()));
  for (;;) {
    const int fetched = mysql_stmt_fetch(stmt.get());
    if (fetched == MYSQL_NO_DATA) break;
    // 1 is the error result. MYSQL_DATA_TRUNCATED is expected here, because the text columns were
    // bound without a buffer, and such a row goes on to fetchRecord.
    if (fetched == 1) return {statementError(stmt.get()), false};
    Checked<TraceData> record = fetchRecord(stmt.get(), row);
    if (!record) return {record.error(), false};
    records.push_back(*std::move(record));
  }
  return {std::move(records), false};
}

}  // namespace

// A pooled connection may have been closed by the server while it lay idle, which shows only when
// it is used. One such failure is therefore retried on another lease; a second one goes to the
// caller.
Checked<std::vector<TraceData>> TraceReader::Run(const Query& query) {
  for (int attempt = 0;; ++attempt) {
    Checked<ConnectionPool::Lease> lease = pool_.take();
    if (!lease) return lease.error();
    Attempt result = runOn(lease->handle(), query);
    // Has to happen before the retry: the pool hands out the connection returned last, so a dead
    // one given back here could be taken again at once.
    if (!result.rows) lease->discard();  // its state after a failure is not worth keeping
    if (result.retry && attempt == 0) continue;
    return std::move(result.rows);
  }
}

// Keeps two cases apart: a failed query is an error, while an id without a row is a success
// holding an empty optional.
Checked<std::optional<TraceData>> TraceReader::Record(std::int64_t id) {
  Checked<std::vector<TraceData>> rows = Run(RecordQuery(id));
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<TraceData>();
  return std::optional<TraceData>(std::move(rows->front()));
}

}  // namespace nimbrel::web
