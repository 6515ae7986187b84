// The insert of one TraceData: the statement text and its arguments, in the field order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/wire/trace_data.h"

namespace nimbrel::store {

// A statement argument: an integer, a text or a byte string. Texts and byte strings are views
// into the record being inserted.

struct ByteString {
  std::span<const std::uint8_t> bytes;
};

using SqlArg = std::variant<std::int64_t, std::string_view, ByteString>;

// "INSERT INTO `trace_data` (`task_id`,...,`dec_msg`) VALUES (?,...,?)"; with withId, `id` comes
// first and there are thirteen placeholders. Built once per process.
const std::string& insertStatement(bool withId);

// The values for insertStatement(record.ID != 0): views into record, which must outlive them.
std::vector<SqlArg> insertArgs(const TraceData& record);

}  // namespace nimbrel::store
