// SQL literals of statement arguments.
#include "lib/dborm/sql_literal.h"

#include <fmt/format.h>

namespace nimbrel::dborm {
namespace {

void appendQuoted(std::string& out, MYSQL* conn, const char* data, std::size_t size) {
  out += '\'';
  const std::size_t start = out.size();
  out.resize(start + 2 * size + 1);  // the escaped form is at most twice as long, plus a NUL
  const unsigned long written =
      mysql_real_escape_string(conn, out.data() + start, data, static_cast<unsigned long>(size));
  // Cuts the buffer back to what was written, which also drops the NUL.
  out.resize(start + written);
  out += '\'';
}

}  // namespace

void appendLiteral(std::string& out, MYSQL* conn, const SqlArg& arg) {
  if (const auto* number = std::get_if<std::int64_t>(&arg)) {
    fmt::format_to(std::back_inserter(out), "{}", *number);
  } else if (const auto* text = std::get_if<std::string_view>(&arg)) {
    appendQuoted(out, conn, text->data(), text->size());
  } else {
    const auto& bytes = std::get<ByteString>(arg).bytes;
    // The introducer marks the literal as raw bytes, so the server does not read it as text in the
    // connection's character set.
    out += "_binary";
    appendQuoted(out, conn, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

// Fills the placeholders from left to right. Only sql is scanned, so a "?" inside an inserted
// value is left alone. Placeholders beyond the last argument are copied unchanged, and surplus
// arguments are ignored.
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

}  // namespace nimbrel::dborm
