// Our HPACK decoder (RFC 7541): turns header blocks into header fields, handed one by one to a
// callback as views that are valid during the call. It keeps its dynamic table across blocks.
// Started on a connection whose earlier blocks it never saw, it reports references to entries
// it does not hold as unresolved instead of failing.
//
//   HpackDecoder decoder(4096);
//   decoder.setFieldCallback([&](const HeaderField& f) { ... });
//   if (decoder.write(block) != HpackError::kNone) ...;   // a decoding error
//   if (decoder.endBlock() != HpackError::kNone) ...;     // the block was cut short
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/decode/hpack/hpack_dynamic_table.h"
#include "lib/decode/hpack/hpack_error.h"

namespace nimbrel::decode {

// SETTINGS_HEADER_TABLE_SIZE's initial value in HTTP/2.
inline constexpr std::size_t kHpackDefaultTableSize = 4096;
// A string longer than this is refused unless set otherwise: it bounds what one string costs.
inline constexpr std::size_t kHpackDefaultMaxStringLength = 16 * 1024 * 1024;
// Size updates a block may open with while the table is in use: two settings changes between
// blocks give two (RFC 7541 section 4.2).
inline constexpr int kHpackLeadingSizeUpdates = 2;

// What the decoder knows of the dynamic table it starts with.
enum class HpackHistory : std::uint8_t {
  kComplete,  // empty: every block of the connection goes through this decoder
  // Earlier blocks of the connection went elsewhere: the table may already hold entries, up to
  // the table size limit, that only those blocks added.
  kMissing,
};

struct HeaderField {
  std::string_view name;
  std::string_view value;
  bool neverIndexed;  // sent as a literal never indexed (RFC 7541 section 6.2.3)
};

class HpackDecoder {
 public:
  using FieldCallback = std::function<void(const HeaderField&)>;
  // Gets a bound on the size (name + value + 32 bytes) of a field that could not be resolved.
  using UnresolvedCallback = std::function<void(std::size_t sizeBound)>;

  // A decoder with maxTableSize as its table's capacity and as the limit that dynamic table
  // size updates may not exceed. Its table starts empty; with kMissing it may also hold entries
  // the decoder never saw. An index into those is unresolved: no field is emitted for it, and
  // it is an error only where no table within the limit could reach (each entry takes at least
  // 32 bytes). Entries added by the blocks the decoder sees stay known, and so do their
  // indices: entries are evicted oldest first, so a valid index never passes over an unseen one.
  explicit HpackDecoder(std::size_t maxTableSize = kHpackDefaultTableSize,
                        HpackHistory history = HpackHistory::kComplete);

  // Called once for every decoded field (indexed or literal) while emitting is on,
  // synchronously and in block order; never for a dynamic table size update. It may switch
  // emitting off.
  void setFieldCallback(FieldCallback callback) { callback_ = std::move(callback); }

  // Called instead of the field callback, under the same conditions, for a field whose name or
  // value is an entry the decoder does not hold.
  void setUnresolvedCallback(UnresolvedCallback callback) {
    unresolvedCallback_ = std::move(callback);
  }

  // With emitting off the decoder still parses every representation, adds incrementally indexed
  // fields to the dynamic table (decoding their strings) and reports every decoding error, but
  // calls no callback and no longer Huffman-decodes the strings of other literal fields.
  // The decoder switches emitting off itself when an entry of unknown size enters the table
  // (a literal indexed under an unresolved name): what it evicted is unknown, so the fields
  // after it can no longer be trusted.
  void setEmitEnabled(bool enabled) { emitEnabled_ = enabled; }
  bool emitEnabled() const { return emitEnabled_; }

  // Strings longer than this fail, as announced by their length or after Huffman decoding.
  void setMaxStringLength(std::size_t length) { maxStringLength_ = length; }

  // The limit for dynamic table size updates, as acknowledged to the peer. A table larger than
  // a lowered limit is shrunk at once.
  void setMaxTableSizeLimit(std::size_t limit);

  // Decodes the next bytes of the current block. A representation that the bytes end inside is
  // held back and completed by the next write. Returns the first decoding error; after one the
  // decoder stays failed, as its table can no longer be trusted.
  [[nodiscard]] HpackError write(std::span<const std::uint8_t> bytes);

  bool hasHeldBackBytes() const { return !pending_.empty(); }

  // Fields of the current block, or of the last one once ended, that refer to entries the
  // decoder does not hold; counted whether emitting was on or not.
  std::size_t unresolvedFields() const { return unresolvedFields_; }

  // Ends the current block: kTruncated when bytes were held back (they are dropped). The next
  // write starts a new block.
  [[nodiscard]] HpackError endBlock();

  // Frees what decoding needed besides the table (Huffman-decoded strings, held-back bytes, a
  // copied entry), which grows with the longest strings seen; for a decoder kept between blocks.
  // Call between blocks.
  void releaseBuffers();

  // The entries the decoder holds, which are the newest of the connection's table.
  const HpackDynamicTable& dynamicTable() const { return table_; }
  // At most this many bytes of the table belong to entries the decoder does not hold.
  std::size_t unheldBytesBound() const { return unheldBytes_; }

 private:
  enum class Step : std::uint8_t { kDone, kNeedMore, kFailed };
  enum class Indexing : std::uint8_t { kIncremental, kWithout, kNever };

  // A string literal as it stands in the block.
  struct RawString {
    const std::uint8_t* data;
    std::size_t length;
    bool huffman;
  };

  // A buffer for Huffman-decoded strings that grows and is never zero-filled.
  class Scratch {
   public:
    char* reserve(std::size_t size);
    void release() {
      data_.reset();
      capacity_ = 0;
    }

   private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
  };

  // Each parses one representation at p; on kDone p is moved past it. kNeedMore leaves no trace.
  Step parseRepresentation(const std::uint8_t*& p, const std::uint8_t* end);
  Step parseIndexed(const std::uint8_t*& p, const std::uint8_t* end);
  Step parseLiteral(const std::uint8_t*& p, const std::uint8_t* end, int prefixBits,
                    Indexing indexing);
  Step parseSizeUpdate(const std::uint8_t*& p, const std::uint8_t* end);
  Step readInteger(const std::uint8_t*& p, const std::uint8_t* end, int prefixBits,
                   std::uint64_t& value);
  Step readString(const std::uint8_t*& p, const std::uint8_t* end, RawString& out);
  Step decodeString(const RawString& raw, Scratch& scratch, std::string_view& out);
  // A field from the tables: nullopt for an entry the decoder does not hold.
  Step lookUp(std::uint64_t index, std::optional<HpackEntry>& out);
  // Adds a decoded field to the table and bounds what may be left of the unheld entries.
  HpackEntry addToTable(std::string_view name, std::string_view value);
  void setTableCapacity(std::size_t capacity);
  // After a change that should have left `expected` held entries: fewer means held entries were
  // evicted, so every older unheld one went before them.
  void boundUnheldBytes(std::size_t expected);
  // An entry of unknown size entered the table: which entries it evicted is unknown, so the
  // decoder lets go of all it holds, and emits nothing more in this block.
  void addUnknownEntry();
  void unresolved(std::size_t sizeBound) {
    ++unresolvedFields_;
    if (emitEnabled_ && unresolvedCallback_) unresolvedCallback_(sizeBound);
  }
  Step fail(HpackError error) {
    error_ = error;
    return Step::kFailed;
  }
  void emit(std::string_view name, std::string_view value, bool neverIndexed) {
    if (emitEnabled_ && callback_) callback_(HeaderField{name, value, neverIndexed});
  }

  HpackDynamicTable table_;
  std::size_t maxTableSizeLimit_;
  std::size_t maxStringLength_ = kHpackDefaultMaxStringLength;
  bool emitEnabled_ = true;
  bool firstInBlock_ = true;  // nothing but size updates came yet
  int leadingSizeUpdates_ = 0;
  bool blockStarted_ = false;
  std::size_t unheldBytes_;
  std::size_t unresolvedFields_ = 0;
  HpackError error_ = HpackError::kNone;
  FieldCallback callback_;
  UnresolvedCallback unresolvedCallback_;
  std::vector<std::uint8_t> pending_;  // the held-back start of a representation
  Scratch nameScratch_;
  Scratch valueScratch_;
};

}  // namespace nimbrel::decode
