// The insert statement of a TraceData and its arguments.
#include "lib/store/trace_insert.h"

namespace nimbrel::store {
namespace {

// Builds the parameterized insert for one record and the values bound to it. The statement takes
// its columns from kTraceDataColumns, while insertArgs lists the fields by hand, so a column added
// or moved there must be matched here. Both sides leave out the id under the same condition, an ID
// of 0.
std::string buildStatement(bool withId) {
  std::string columns, marks;
  for (const TraceDataColumn& column : kTraceDataColumns) {
    if (column.column == "id" && !withId) continue;  // the table assigns it
    if (!columns.empty()) {
      columns += ',';
      marks += ',';
    }
    columns += "`" + std::string(column.column) + "`";
    marks += '?';
  }
  return "INSERT INTO `" + std::string(kTraceDataTable) + "` (" + columns + ") VALUES (" + marks +
         ")";
}

}  // namespace

const std::string& insertStatement(bool withId) {
  // Both texts are built on the first call, and the returned reference stays valid for later
  // calls.
  static const std::string kWithId = buildStatement(true);
  static const std::string kWithoutId = buildStatement(false);
  return withId ? kWithId : kWithoutId;
}

std::vector<SqlArg> insertArgs(const TraceData& record) {
  // The order of kTraceDataColumns.
  std::vector<SqlArg> args;
  args.reserve(kTraceDataColumns.size());
  // An ID of 0 adds no argument, which keeps the count equal to the placeholders of
  // insertStatement(false).
  if (record.ID != 0) args.emplace_back(record.ID);
  args.emplace_back(record.TaskID);
  args.emplace_back(std::string_view(record.Imsi));
  args.emplace_back(std::string_view(record.Msisdn));
  args.emplace_back(std::string_view(record.SrcAddr));
  args.emplace_back(std::string_view(record.DstAddr));
  args.emplace_back(record.IfType);
  args.emplace_back(record.MsgType);
  args.emplace_back(record.MsgDirect);
  args.emplace_back(record.Length);
  args.emplace_back(record.Timestamp);
  args.emplace_back(ByteString{record.RawMsg});
  args.emplace_back(std::string_view(record.DecMsg));
  return args;
}

}  // namespace nimbrel::store
