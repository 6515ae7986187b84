// The spool's record of a batch.
#include "lib/store/batch/spool_batch.h"

#include <string>

namespace nimbrel::store {
namespace {

// Turns a TraceBatch into one flat byte payload and back. encodeSpoolBatch drives a Writer that
// appends field after field to a vector, and decodeSpoolBatch drives a Reader that takes bytes
// from the front of a view and returns false when too few are left. The fields carry no tags, so
// readRecord must read them in the very order the encoding loop writes them, and a change of
// layout needs a new kVersion. readBatchHead serves both the full decode and spoolBatchCount,
// which stops after the head.
constexpr std::uint8_t kVersion = 1;

// The fewest bytes a record can take: six integers of 8 bytes and six lengths of 4.
constexpr std::size_t kMinRecordSize = 6 * 8 + 6 * 4;

class Writer {
 public:
  void u8(std::uint8_t value) { out_.push_back(value); }
  void u64(std::uint64_t value) {
    // Low byte first whatever the machine's own byte order: 0x0102 goes out as 02 01 and six zero
    // bytes.
    for (int shift = 0; shift < 64; shift += 8) out_.push_back((value >> shift) & 0xFF);
  }
  void u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out_.push_back((value >> shift) & 0xFF);
  }
  // The cast keeps the bit pattern, so -1 becomes eight 0xFF bytes and Reader::i64 turns them back
  // into -1.
  void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
  void bytes(std::span<const std::uint8_t> data) {
    u32(static_cast<std::uint32_t>(data.size()));
    out_.insert(out_.end(), data.begin(), data.end());
  }
  void text(const std::string& data) {
    bytes({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool done() const { return in_.empty(); }
  std::size_t left() const { return in_.size(); }

  bool u8(std::uint8_t& value) {
    if (in_.empty()) return false;
    value = in_[0];
    in_ = in_.subspan(1);
    return true;
  }
  bool u64(std::uint64_t& value) { return little(value, 8); }
  bool u32(std::uint32_t& value) { return little(value, 4); }
  bool i64(std::int64_t& value) {
    std::uint64_t raw = 0;
    if (!u64(raw)) return false;
    value = static_cast<std::int64_t>(raw);
    return true;
  }
  bool bytes(std::vector<std::uint8_t>& value) {
    std::span<const std::uint8_t> data;
    if (!sized(data)) return false;
    value.assign(data.begin(), data.end());
    return true;
  }
  bool text(std::string& value) {
    std::span<const std::uint8_t> data;
    if (!sized(data)) return false;
    value.assign(reinterpret_cast<const char*>(data.data()), data.size());
    return true;
  }

 private:
  template <typename T>
  bool little(T& value, std::size_t width) {
    // Checked before anything changes, so a read that fails here leaves the value and the position
    // as they were.
    if (in_.size() < width) return false;
    value = 0;
    // The cast to T comes before the shift: a plain byte would be promoted to int, where shifting
    // by 32 or more is undefined.
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<T>(in_[i]) << (8 * i);
    in_ = in_.subspan(width);
    return true;
  }
  bool sized(std::span<const std::uint8_t>& data) {
    std::uint32_t size = 0;
    if (!u32(size) || size > in_.size()) return false;
    data = in_.first(size);
    in_ = in_.subspan(size);
    return true;
  }

  std::span<const std::uint8_t> in_;
};

bool readRecord(Reader& in, TraceData& r) {
  // && runs left to right and stops at the first field that fails, which keeps the reads in the
  // order of the encoding.
  return in.i64(r.ID) && in.i64(r.TaskID) && in.text(r.Imsi) && in.text(r.Msisdn) &&
         in.text(r.SrcAddr) && in.text(r.DstAddr) && in.i64(r.IfType) && in.i64(r.MsgType) &&
         in.i64(r.MsgDirect) && in.i64(r.Length) && in.i64(r.Timestamp) && in.bytes(r.RawMsg) &&
         in.text(r.DecMsg);
}

}  // namespace

std::vector<std::uint8_t> encodeSpoolBatch(const TraceBatch& batch) {
  Writer out;
  out.u8(kVersion);
  out.u64(batch.id);
  out.u32(static_cast<std::uint32_t>(batch.records.size()));
  for (const TraceData& r : batch.records) {
    out.i64(r.ID);
    out.i64(r.TaskID);
    out.text(r.Imsi);
    out.text(r.Msisdn);
    out.text(r.SrcAddr);
    out.text(r.DstAddr);
    out.i64(r.IfType);
    out.i64(r.MsgType);
    out.i64(r.MsgDirect);
    out.i64(r.Length);
    out.i64(r.Timestamp);
    out.bytes(r.RawMsg);
    out.text(r.DecMsg);
  }
  return out.take();
}

namespace {

// Reads the version, the id and the count; false unless the count fits in the bytes left.
bool readBatchHead(Reader& in, TraceBatch& batch, std::uint32_t& count) {
  std::uint8_t version = 0;
  return in.u8(version) && version == kVersion && in.u64(batch.id) && in.u32(count) &&
         count <= in.left() / kMinRecordSize;
}

}  // namespace

std::optional<std::uint32_t> spoolBatchCount(std::span<const std::uint8_t> payload) {
  Reader in(payload);
  TraceBatch batch;
  std::uint32_t count = 0;
  if (!readBatchHead(in, batch, count)) return std::nullopt;
  // The records themselves are not read, so a payload damaged further on can still give its count.
  return count;
}

std::optional<TraceBatch> decodeSpoolBatch(std::span<const std::uint8_t> payload) {
  Reader in(payload);
  TraceBatch batch;
  std::uint32_t count = 0;
  // A count the bytes cannot hold is refused before any record is made.
  if (!readBatchHead(in, batch, count)) return std::nullopt;
  batch.records.resize(count);
  for (TraceData& record : batch.records) {
    // The half-filled batch is local and is dropped here; a caller gets all the records or none.
    if (!readRecord(in, record)) return std::nullopt;
  }
  // Left-over bytes mean that the payload is not exactly what the count announced, so the whole
  // batch is refused.
  if (!in.done()) return std::nullopt;
  return batch;
}

}  // namespace nimbrel::store
