// The insert of one TraceData: the statement text and its arguments, in the record's field order.
#pragma once

#include <string>
#include <vector>

#include "lib/dborm/sql_arg.h"
#include "lib/dborm/trace_data.h"

namespace nimbrel::dborm {

// "INSERT INTO `trace_data` (`task_id`,...,`dec_msg`) VALUES (?,...,?)"; with withId, `id` comes
// first and there are thirteen placeholders. Built once per process.
const std::string& insertStatement(bool withId);

// The values for insertStatement(record.ID != 0): views into record, which must outlive them.
std::vector<SqlArg> insertArgs(const TraceData& record);

}  // namespace nimbrel::dborm
