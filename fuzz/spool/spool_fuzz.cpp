// Fuzzes the reading of a spool file: the frame walk must stay inside the bytes and account for
// every one of them, and a batch that decodes must encode back to the very same payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/store/batch/spool_batch.h"
#include "lib/store/batch/spool_frame.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrel::store;
  const std::span<const std::uint8_t> bytes(data, size);
  SpoolFrameReader reader(bytes);
  std::size_t framed = 0;
  while (std::optional<std::span<const std::uint8_t>> payload = reader.next()) {
    check(payload->data() >= data && payload->data() + payload->size() <= data + size);
    framed += kSpoolFrameHeaderSize + payload->size();
    if (std::optional<TraceBatch> batch = decodeSpoolBatch(*payload)) {
      const std::vector<std::uint8_t> again = encodeSpoolBatch(*batch);
      check(std::equal(again.begin(), again.end(), payload->begin(), payload->end()));
    }
  }
  check(framed + reader.skippedBytes() + reader.tailBytes() == size);
  return 0;
}
