// The checks of the store section that decoding alone cannot make (store.connections is
// checked while decoding, since row mode needs it too).
#include <fmt/format.h>

#include "nimbrel/config/config.h"
#include "nimbrel/config/quote.h"

namespace nimbrel::config {

MaybeError CheckStoreConfig(const StoreConfig& store) {
  if (store.Mode == "row") return std::nullopt;
  if (store.Mode != "batch") {
    return Error(fmt::format("store.mode must be row or batch, not {}", quoteText(store.Mode)));
  }
  if (store.Spool.empty()) return Error("store.spool must name a folder in batch mode");
  const struct {
    const char* key;
    std::int64_t value, least;
  } counts[] = {
      {"batchRows", store.BatchRows, 1},
      {"batchMillis", store.BatchMillis, 0},
      {"spoolBytes", store.SpoolBytes, 1},
  };
  for (const auto& count : counts) {
    if (count.value < count.least) {
      return Error(
          fmt::format("store.{} must be at least {}, not {}", count.key, count.least, count.value));
    }
  }
  return std::nullopt;
}

}  // namespace nimbrel::config
