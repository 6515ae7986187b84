// SQL literals of statement arguments; text and prepared execution of a statement.
#include "lib/store/statement.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nimbrel::store {
namespace {

// Escapes straight into the end of out, without a buffer in between. For the 3 bytes a'b the
// string first grows by 7; the library writes 4 and a NUL, and the second resize drops the NUL and
// the unused room before the closing quote.
void appendQuoted(std::string& out, MYSQL* conn, const char* data, std::size_t size) {
  out += '\'';
  const std::size_t start = out.size();
  out.resize(start + 2 * size + 1);  // the escaped form is at most twice as long, plus a NUL
  const unsigned long written =
      mysql_real_escape_string(conn, out.data() + start, data, static_cast<unsigned long>(size));
  out.resize(start + written);
  out += '\'';
}

// Closes the statement on every way out of the run functions. A return value is built before
// locals are destroyed, so statementFailure still reads the error from an open statement.
struct StmtCloser {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};

// The library sends NULL for a parameter without a buffer, so empty values point here.
constexpr char kEmpty[1] = "";

// Copies no value: the bind points into arg, which must stay alive and unmoved until the statement
// has been executed. The casts drop const because the C struct has plain pointers; parameters are
// only read through them.
MYSQL_BIND bindOf(const SqlArg& arg) {
  MYSQL_BIND bind;
  // The library also reads fields not set here. Zero means signed, not NULL, and no separate
  // length pointer, so buffer_length counts.
  std::memset(&bind, 0, sizeof bind);
  if (const auto* number = std::get_if<std::int64_t>(&arg)) {
    bind.buffer_type = MYSQL_TYPE_LONGLONG;
    bind.buffer = const_cast<std::int64_t*>(number);
    return bind;
  }
  const char* data = nullptr;
  std::size_t size = 0;
  if (const auto* text = std::get_if<std::string_view>(&arg)) {
    bind.buffer_type = MYSQL_TYPE_STRING;
    data = text->data();
    size = text->size();
  } else {
    const auto& bytes = std::get<ByteString>(arg).bytes;
    bind.buffer_type = MYSQL_TYPE_BLOB;
    data = reinterpret_cast<const char*>(bytes.data());
    size = bytes.size();
  }
  // An empty vector or a default string_view may have a null data pointer, which would turn an
  // empty value into NULL.
  bind.buffer = const_cast<char*>(size == 0 ? kEmpty : data);
  bind.buffer_length = static_cast<unsigned long>(size);
  return bind;
}

// One column of arguments as the arrays a bulk execution reads: numbers, or pointers to the
// bytes of each value with their lengths.
struct ColumnArrays {
  std::vector<std::int64_t> numbers;
  std::vector<char*> data;
  std::vector<unsigned long> lengths;
};

// The first row decides the column's type, so rows must not be empty and each row needs the same
// kind of value in this column. In a number column std::get throws on a different kind.
MYSQL_BIND columnBind(std::span<const std::vector<SqlArg>> rows, std::size_t column,
                      ColumnArrays& arrays) {
  MYSQL_BIND bind;
  std::memset(&bind, 0, sizeof bind);
  if (std::holds_alternative<std::int64_t>(rows.front()[column])) {
    bind.buffer_type = MYSQL_TYPE_LONGLONG;
    for (const std::vector<SqlArg>& row : rows) {
      arrays.numbers.push_back(std::get<std::int64_t>(row[column]));
    }
    // Taken only after the last push_back, since a growing vector moves its elements and would
    // leave an earlier pointer dangling.
    bind.buffer = arrays.numbers.data();
    return bind;
  }
  bind.buffer_type = std::holds_alternative<std::string_view>(rows.front()[column])
                         ? MYSQL_TYPE_STRING
                         : MYSQL_TYPE_BLOB;
  for (const std::vector<SqlArg>& row : rows) {
    // The bind itself is temporary, but its pointer leads into the row or to kEmpty, so it stays
    // valid. Texts "ab" and "" give the lengths 2 and 0.
    const MYSQL_BIND one = bindOf(row[column]);
    arrays.data.push_back(static_cast<char*>(one.buffer));
    arrays.lengths.push_back(one.buffer_length);
  }
  bind.buffer = arrays.data.data();
  bind.length = arrays.lengths.data();
  return bind;
}

}  // namespace

void appendLiteral(std::string& out, MYSQL* conn, const SqlArg& arg) {
  if (const auto* number = std::get_if<std::int64_t>(&arg)) {
    fmt::format_to(std::back_inserter(out), "{}", *number);
  } else if (const auto* text = std::get_if<std::string_view>(&arg)) {
    appendQuoted(out, conn, text->data(), text->size());
  } else {
    const auto& bytes = std::get<ByteString>(arg).bytes;
    // The introducer makes the server take the literal as raw bytes, not as text in the
    // connection's character set.
    out += "_binary";
    appendQuoted(out, conn, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

// Each "?" takes the next argument: "VALUES (?,?)" with 7 and "ab" becomes "VALUES (7,'ab')". Only
// sql is scanned, so a "?" inside a value stays as it is. Quotes in sql are not recognised, so it
// must hold no "?" but placeholders; those beyond the last argument are copied unchanged.
std::string interpolate(MYSQL* conn, std::string_view sql, std::span<const SqlArg> args) {
  std::string out;
  out.reserve(sql.size() + 64 * args.size());
  std::size_t next = 0;
  for (char c : sql) {
    if (c == '?' && next < args.size()) {
      appendLiteral(out, conn, args[next++]);
    } else {
      out += c;
    }
  }
  return out;
}

RunResult runAsText(MYSQL* conn, std::string_view sql, std::span<const SqlArg> args) {
  // Escaping must follow the session as it is now, after the session statements.
  const std::string query = interpolate(conn, sql, args);
  if (mysql_real_query(conn, query.data(), query.size()) != 0) {
    return {0, 0, connectionFailure(conn, Stage::kInsertSend)};
  }
  // Both values belong to the connection's latest statement, so they are read before anything else
  // is sent on it.
  return {static_cast<std::int64_t>(mysql_affected_rows(conn)), mysql_insert_id(conn), {}};
}

RunResult runPrepared(MYSQL* conn, std::string_view sql, std::span<const SqlArg> args) {
  std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(conn));
  if (!stmt) return {0, 0, connectionFailure(conn, Stage::kBeforeInsert)};
  // Preparing changes no data, so a connection lost meanwhile may still be retried.
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) {
    return {0, 0, statementFailure(stmt.get(), Stage::kBeforeInsert)};
  }
  std::vector<MYSQL_BIND> binds;
  binds.reserve(args.size());
  // Iterates by reference: a bind made from a copy would point to a value gone by the time of the
  // execution.
  for (const SqlArg& arg : args) binds.push_back(bindOf(arg));
  if (mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) {
    return {0, 0, statementFailure(stmt.get(), Stage::kBeforeInsert)};
  }
  // From here on the server may have run the insert, so the stage changes and a lost connection is
  // no longer reported as retryable.
  if (mysql_stmt_execute(stmt.get()) != 0) {
    return {0, 0, statementFailure(stmt.get(), Stage::kInsertSend)};
  }
  return {static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt.get())),
          mysql_stmt_insert_id(stmt.get()),
          {}};
}

RunResult runPreparedRows(MYSQL* conn, std::string_view sql,
                          std::span<const std::vector<SqlArg>> rows) {
  // The column count and types come from the first row, so there must be one. Nothing is sent for
  // an empty batch.
  if (rows.empty()) return {};
  std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(conn));
  if (!stmt) return {0, 0, connectionFailure(conn, Stage::kBeforeInsert)};
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) {
    return {0, 0, statementFailure(stmt.get(), Stage::kBeforeInsert)};
  }
  const std::size_t columns = rows.front().size();
  // Owns what the binds point to, so it has to outlive the execution. Every row needs at least as
  // many values as the first, as row[column] is not checked.
  std::vector<ColumnArrays> arrays(columns);
  std::vector<MYSQL_BIND> binds;
  binds.reserve(columns);
  for (std::size_t column = 0; column < columns; ++column) {
    binds.push_back(columnBind(rows, column, arrays[column]));
  }
  // Tells the library to read each bind as an array of this many entries. Three rows of two
  // columns make two binds of three entries each, sent by one execute call.
  unsigned int count = static_cast<unsigned int>(rows.size());
  if (mysql_stmt_attr_set(stmt.get(), STMT_ATTR_ARRAY_SIZE, &count) != 0 ||
      mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) {
    return {0, 0, statementFailure(stmt.get(), Stage::kBeforeInsert)};
  }
  if (mysql_stmt_execute(stmt.get()) != 0) {
    return {0, 0, statementFailure(stmt.get(), Stage::kInsertSend)};
  }
  return {static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt.get())),
          mysql_stmt_insert_id(stmt.get()),
          {}};
}

}  // namespace nimbrel::store
