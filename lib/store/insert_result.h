// What one insert of a trace record did; free of the client library, so that the flow can name
// it without the database client.
#pragma once

#include <cstdint>

#include "lib/global/checked.h"

namespace nimbrel::store {

struct InsertResult {
  std::int64_t rows = 0;  // rows the server reports as affected
  MaybeError error;
};

}  // namespace nimbrel::store
