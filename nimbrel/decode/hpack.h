// Our HPACK decoder (RFC 7541): turns header blocks into header fields, handed one by one to a
// callback as views that are valid during the call. It keeps its dynamic table across blocks.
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
#include <span>
#include <string_view>
#include <vector>

#include "nimbrel/decode/hpack_dynamic_table.h"
#include "nimbrel/decode/hpack_error.h"

namespace nimbrel::decode {

// SETTINGS_HEADER_TABLE_SIZE's initial value in HTTP/2.
inline constexpr std::size_t kHpackDefaultTableSize = 4096;
// A string longer than this is refused unless set otherwise: it bounds what one string costs.
inline constexpr std::size_t kHpackDefaultMaxStringLength = 16 * 1024 * 1024;

struct HeaderField {
  std::string_view name;
  std::string_view value;
  bool neverIndexed;  // sent as a literal never indexed (RFC 7541 section 6.2.3)
};

class HpackDecoder {
 public:
  using FieldCallback = std::function<void(const HeaderField&)>;

  // A decoder whose dynamic table starts empty with maxTableSize as its capacity and as the
  // limit that dynamic table size updates may not exceed.
  explicit HpackDecoder(std::size_t maxTableSize = kHpackDefaultTableSize);

  // Called once for every decoded field (indexed or literal) while emitting is on,
  // synchronously and in block order; never for a dynamic table size update. It may switch
  // emitting off.
  void setFieldCallback(FieldCallback callback) { callback_ = std::move(callback); }

  // With emitting off the decoder still parses every representation, adds incrementally indexed
  // fields to the dynamic table (decoding their strings) and reports every decoding error, but
  // calls no callback and no longer Huffman-decodes the strings of other literal fields.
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

  // Ends the current block: kTruncated when bytes were held back (they are dropped). The next
  // write starts a new block.
  [[nodiscard]] HpackError endBlock();

  const HpackDynamicTable& dynamicTable() const { return table_; }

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
  Step lookUp(std::uint64_t index, HpackEntry& out);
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
  bool firstInBlock_ = true;
  HpackError error_ = HpackError::kNone;
  FieldCallback callback_;
  std::vector<std::uint8_t> pending_;  // the held-back start of a representation
  Scratch nameScratch_;
  Scratch valueScratch_;
};

}  // namespace nimbrel::decode
