// The reading queries' shape: every value a parameter, as many placeholders as arguments.
#include "web/store/trace_query.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nimbrel::web {
namespace {

// Counts question marks anywhere in the text, so the comparison with the argument count holds as
// long as the SQL has no literal one.
std::size_t placeholders(const std::string& sql) {
  return static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
}

TEST(TraceQuery, EveryValueIsAParameter) {
  TraceFilter full;
  // The largest 32-bit unsigned value, which would turn negative in a signed 32-bit argument.
  full.task = 4294967295;
  full.imsi = "1' OR '1'='1";
  full.ifTypes = {1, 2, 4};
  full.from = -5;
  full.to = 99;
  full.after = Cursor{77, 88};
  // The empty filter covers the query without conditions, the full one covers the conditions
  // together.
  for (const TraceFilter& filter : {TraceFilter{}, full}) {
    const Query query = SearchQuery(filter, 101);
    EXPECT_EQ(placeholders(query.sql), query.args.size()) << query.sql;
    EXPECT_EQ(query.sql.find("OR '1'"), std::string::npos);
    // The limit must arrive as the last argument; no filter value above contains 101, so a hit
    // could come from nothing else.
    EXPECT_EQ(query.sql.find("101"), std::string::npos);
    EXPECT_TRUE(query.sql.ends_with("ORDER BY `timestamp`, `id` LIMIT ?")) << query.sql;
    EXPECT_EQ(std::get<std::int64_t>(query.args.back()), 101);
  }
  const Query query = SearchQuery(full, 10);
  // Arguments follow the order of the conditions: the task is at index 0 and the imsi at index 1.
  EXPECT_EQ(std::get<std::string_view>(query.args[1]), "1' OR '1'='1");
  EXPECT_NE(query.sql.find("`if_type` IN (?,?,?)"), std::string::npos);

  TraceData record;
  record.SrcAddr = "10.0.0.1:80'--";
  record.DstAddr = "10.0.0.2:81";
  const Query earlier = EarlierOfConnectionQuery(record, 5, 1000);
  EXPECT_EQ(placeholders(earlier.sql), earlier.args.size());
  EXPECT_EQ(earlier.sql.find("'--"), std::string::npos);
  EXPECT_EQ(placeholders(RecordQuery(5).sql), 1u);
}

}  // namespace
}  // namespace nimbrel::web
