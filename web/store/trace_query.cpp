/*
 * Builds the SELECT statements over trace_data together with their arguments. Arguments are
 * matched to the question marks by position alone, so each condition and its arguments must be
 * added in the same order. Text arguments are views, so the filter or record has to live until the
 * query has run.
 */
#include "web/store/trace_query.h"

#include <fmt/format.h>

namespace nimbrel::web {

// trace_reader.cpp picks the columns by position: a change here needs the same change in its
// kColumns, kIsText and fetchRecord.
const char* const kRecordColumns =
    "`id`,`task_id`,`imsi`,`msisdn`,`src_addr`,`dst_addr`,`if_type`,`msg_type`,`msg_direct`,"
    "`length`,`timestamp`,`raw_msg`,`dec_msg`";

Query SearchQuery(const TraceFilter& filter, std::size_t rows) {
  Query query;
  std::string where;
  auto condition = [&where](std::string_view text) {
    where += where.empty() ? " WHERE " : " AND ";
    where += text;
  };
  if (filter.task) {
    condition("`task_id` = ?");
    query.args.emplace_back(*filter.task);
  }
  if (filter.imsi) {
    condition("`imsi` = ?");
    query.args.emplace_back(std::string_view(*filter.imsi));
  }
  // One question mark per type: two types give "IN (?,?)". An empty list adds no condition, as "IN
  // ()" is not valid SQL.
  if (!filter.ifTypes.empty()) {
    std::string list = "`if_type` IN (?";
    for (std::size_t i = 1; i < filter.ifTypes.size(); ++i) list += ",?";
    condition(list + ")");
    for (const std::int64_t& type : filter.ifTypes) query.args.emplace_back(type);
  }
  if (filter.from) {
    condition("`timestamp` >= ?");
    query.args.emplace_back(*filter.from);
  }
  // The upper end is exclusive, so adjacent time ranges share no row.
  if (filter.to) {
    condition("`timestamp` < ?");
    query.args.emplace_back(*filter.to);
  }
  // Continues behind the cursor even among equal timestamps. After (100, 7), the row (100, 8) and
  // the row (101, 1) follow, while (100, 7) itself does not come again. This relies on the ORDER
  // BY below using the same two columns.
  if (filter.after) {
    condition("(`timestamp` > ? OR (`timestamp` = ? AND `id` > ?))");
    query.args.emplace_back(filter.after->timestamp);
    query.args.emplace_back(filter.after->timestamp);
    query.args.emplace_back(filter.after->id);
  }
  query.sql = fmt::format("SELECT {} FROM `trace_data`{} ORDER BY `timestamp`, `id` LIMIT ?",
                          kRecordColumns, where);
  query.args.emplace_back(static_cast<std::int64_t>(rows));
  return query;
}

Query RecordQuery(std::int64_t id) {
  return {fmt::format("SELECT {} FROM `trace_data` WHERE `id` = ?", kRecordColumns), {id}};
}

// Mirrors the cursor condition of SearchQuery backwards: at an equal timestamp a smaller id counts
// as earlier, so record itself is left out. The descending order makes LIMIT keep the rows nearest
// to record.
Query EarlierOfConnectionQuery(const TraceData& record, std::int64_t oldest, std::int64_t rows) {
  Query query;
  query.sql = fmt::format(
      "SELECT {} FROM `trace_data` WHERE `src_addr` = ? AND `dst_addr` = ? AND `timestamp` >= ? "
      "AND (`timestamp` < ? OR (`timestamp` = ? AND `id` < ?)) "
      "ORDER BY `timestamp` DESC, `id` DESC LIMIT ?",
      kRecordColumns);
  query.args = {std::string_view(record.SrcAddr),
                std::string_view(record.DstAddr),
                oldest,
                record.Timestamp,
                record.Timestamp,
                record.ID,
                rows};
  return query;
}

}  // namespace nimbrel::web
