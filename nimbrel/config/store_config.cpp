// The store section's defaults by mode, and the checks that decoding alone cannot make: the
// mode's name and, in batch mode, the spool folder (the counts are bounded while decoding).
#include <fmt/format.h>

#include "nimbrel/config/config.h"
#include "nimbrel/config/quote.h"

namespace nimbrel::config {

std::int64_t StoreConnections(const StoreConfig& store) {
  if (store.Connections > 0) return store.Connections;
  return store.Mode == "batch" ? kDefaultBatchConnections : kDefaultStoreConnections;
}

MaybeError CheckStoreConfig(const StoreConfig& store) {
  if (store.Mode == "row") return std::nullopt;
  if (store.Mode != "batch") {
    return Error(fmt::format("store.mode must be row or batch, not {}", quoteText(store.Mode)));
  }
  if (store.Spool.empty()) return Error("store.spool must name a folder in batch mode");
  return std::nullopt;
}

}  // namespace nimbrel::config
