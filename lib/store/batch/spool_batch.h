// A batch as the payload of a spool frame: a version byte, the batch id, the record count and
// the records field by field (integers as 8 bytes little-endian, texts and bytes as a 4-byte
// length and the bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/store/batch/trace_batch.h"

namespace nimbrel::store {

std::vector<std::uint8_t> encodeSpoolBatch(const TraceBatch& batch);

// The batch, or nothing when the payload is not one whole batch of this version. Every count
// and length is checked against the bytes that are left before anything is allocated.
std::optional<TraceBatch> decodeSpoolBatch(std::span<const std::uint8_t> payload);

// The record count that a payload's first bytes announce, when they are those of a batch of this
// version and the count is one the rest of the bytes could hold; for telling what a damaged
// batch held.
std::optional<std::uint32_t> spoolBatchCount(std::span<const std::uint8_t> payload);

}  // namespace nimbrel::store
