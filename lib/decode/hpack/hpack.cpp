// The HPACK decoder: representations are parsed straight from the caller's bytes; only one cut
// short by the end of a write is copied, to be completed by the next.
#include "lib/decode/hpack/hpack.h"

#include <algorithm>

#include "lib/decode/hpack/hpack_huffman.h"
#include "lib/decode/hpack/hpack_integer.h"

namespace nimbrel::decode {

// Decodes header blocks one representation at a time: the first byte picks a parser, which reads
// integers and strings through a local cursor, looks indices up in the static or dynamic table and
// passes the field to a callback. A parser moves the caller's cursor only once the representation
// is complete, so one cut short can be parsed again from its first byte when more bytes come. The
// dynamic table and the bound on its unheld bytes change together, in addToTable, setTableCapacity
// and addUnknownEntry. A decoding error stays in error_ and stops later writes.
std::string_view hpackErrorText(HpackError error) {
  switch (error) {
    case HpackError::kNone:
      return "no error";
    case HpackError::kIndexZero:
      return "index 0";
    case HpackError::kIndexOutOfRange:
      return "index beyond the static and dynamic tables";
    case HpackError::kIntegerOverflow:
      return "integer with too many continuation bytes";
    case HpackError::kStringTooLong:
      return "string over the maximum length";
    case HpackError::kHuffmanInvalidCode:
      return "invalid Huffman code";
    case HpackError::kHuffmanEos:
      return "Huffman-encoded end of string";
    case HpackError::kHuffmanFillTooLong:
      return "more than 7 Huffman fill bits";
    case HpackError::kHuffmanFillNotOnes:
      return "Huffman fill bits not all ones";
    case HpackError::kTableSizeTooLarge:
      return "dynamic table size update above the limit";
    case HpackError::kTableSizeUpdateMisplaced:
      return "dynamic table size update after a field or after two at the start";
    case HpackError::kTruncated:
      return "header block ends inside a representation";
  }
  return "unknown error";
}

// With kMissing the whole capacity may belong to entries never seen; with kComplete the bound is
// 0, so an index beyond the held entries is an error.
HpackDecoder::HpackDecoder(std::size_t maxTableSize, HpackHistory history)
    : table_(maxTableSize),
      maxTableSizeLimit_(maxTableSize),
      unheldBytes_(history == HpackHistory::kMissing ? maxTableSize : 0) {}

// Raising the limit leaves the capacity alone, as the table then grows only by a size update in a
// block. Lowering it from 4096 to 1024 shrinks a larger table here and may evict entries.
void HpackDecoder::setMaxTableSizeLimit(std::size_t limit) {
  maxTableSizeLimit_ = limit;
  if (table_.capacity() > limit) setTableCapacity(limit);
}

HpackError HpackDecoder::write(std::span<const std::uint8_t> bytes) {
  if (error_ != HpackError::kNone) return error_;
  // The count is reset by the first write of a block rather than by endBlock, so that it can still
  // be read after the block has ended.
  if (!blockStarted_) {
    blockStarted_ = true;
    unresolvedFields_ = 0;
  }
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  // Held bytes are completed with everything new, but only one representation is parsed from the
  // copy; the loop below goes on in the caller's bytes. With 3 bytes held and a representation of
  // 5, p moves on by 2.
  if (!pending_.empty() && p != end) {
    const std::size_t held = pending_.size();
    pending_.insert(pending_.end(), p, end);
    const std::uint8_t* q = pending_.data();
    switch (parseRepresentation(q, pending_.data() + pending_.size())) {
      case Step::kFailed:
        return error_;
      case Step::kNeedMore:
        return HpackError::kNone;
      case Step::kDone:
        // The held bytes are only the start of this representation, so it ends in the new ones.
        p += static_cast<std::size_t>(q - pending_.data()) - held;
        // Cleared only after the parse, because the strings given to the callback may point into
        // these bytes.
        pending_.clear();
        break;
    }
  }
  while (p != end) {
    const std::uint8_t* q = p;
    switch (parseRepresentation(q, end)) {
      case Step::kFailed:
        return error_;
      case Step::kNeedMore:
        pending_.assign(p, end);
        return HpackError::kNone;
      case Step::kDone:
        p = q;
        break;
    }
  }
  return HpackError::kNone;
}

// Reports truncation alone: a decoding error has already been returned by write and stays in
// error_, while kTruncated is not stored there.
HpackError HpackDecoder::endBlock() {
  const bool truncated = !pending_.empty();
  pending_.clear();
  leadingSizeUpdates_ = 0;
  firstInBlock_ = true;
  blockStarted_ = false;
  return truncated ? HpackError::kTruncated : HpackError::kNone;
}

void HpackDecoder::releaseBuffers() {
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<std::uint8_t>().swap(pending_);
  nameScratch_.release();
  valueScratch_.release();
  table_.releaseCopyBuffer();
}

// Needs at least one byte at p. The leading bits decide: 001 is a size update, 1 an indexed field,
// 01 a literal to be added to the table, 0001 one never indexed and 0000 one without indexing. So
// 0x82 is index 2, and 0x40 a literal whose name follows as a string.
HpackDecoder::Step HpackDecoder::parseRepresentation(const std::uint8_t*& p,
                                                     const std::uint8_t* end) {
  const std::uint8_t first = *p;
  if ((first & 0xE0) == 0x20) return parseSizeUpdate(p, end);
  // Set after the size update test, so that updates opening a block do not end its start.
  firstInBlock_ = false;
  if ((first & 0x80) != 0) return parseIndexed(p, end);
  if ((first & 0xC0) == 0x40) return parseLiteral(p, end, 6, Indexing::kIncremental);
  return parseLiteral(p, end, 4, (first & 0x10) != 0 ? Indexing::kNever : Indexing::kWithout);
}

HpackDecoder::Step HpackDecoder::parseIndexed(const std::uint8_t*& p, const std::uint8_t* end) {
  const std::uint8_t* q = p;
  std::uint64_t index;
  if (Step step = readInteger(q, end, 7, index); step != Step::kDone) return step;
  std::optional<HpackEntry> field;
  if (Step step = lookUp(index, field); step != Step::kDone) return step;
  p = q;
  if (field) {
    emit(field->name, field->value, false);
  } else {
    unresolved(table_.capacity());  // an entry is never larger than the table
  }
  return Step::kDone;
}

HpackDecoder::Step HpackDecoder::parseLiteral(const std::uint8_t*& p, const std::uint8_t* end,
                                              int prefixBits, Indexing indexing) {
  const std::uint8_t* q = p;
  std::uint64_t nameIndex;
  if (Step step = readInteger(q, end, prefixBits, nameIndex); step != Step::kDone) return step;
  std::optional<HpackEntry> indexedName;
  RawString rawName{};
  if (nameIndex != 0) {
    if (Step step = lookUp(nameIndex, indexedName); step != Step::kDone) return step;
  } else if (Step step = readString(q, end, rawName); step != Step::kDone) {
    return step;
  }
  RawString rawValue;
  if (Step step = readString(q, end, rawValue); step != Step::kDone) return step;

  // The representation is complete: from here on it takes effect.
  const bool indexed = indexing == Indexing::kIncremental;
  // False only when the name's index points to an entry the decoder does not hold.
  const bool nameHeld = nameIndex == 0 || indexedName.has_value();
  // With nobody to receive the field and no table entry to make, the strings are passed over
  // without Huffman decoding.
  if (!emitEnabled_ && !indexed) {
    p = q;
    if (!nameHeld) unresolved(0);  // counted only: no callback while emitting is off
    return Step::kDone;
  }
  std::string_view name;
  if (nameIndex == 0) {
    if (Step step = decodeString(rawName, nameScratch_, name); step != Step::kDone) return step;
  } else if (nameHeld) {
    name = indexedName->name;
  }
  // Decoded even when the name is unknown: a bad string fails the block all the same.
  std::string_view value;
  if (Step step = decodeString(rawValue, valueScratch_, value); step != Step::kDone) return step;
  p = q;
  if (!nameHeld) {
    // The name comes from an entry, so name + 32 bytes fit in the table.
    unresolved(table_.capacity() + value.size());
    // Comes after unresolved(), since it switches emitting off and the callback would then miss
    // this field.
    if (indexed) addUnknownEntry();
    return Step::kDone;
  }
  if (indexed) {
    // Adding may evict the very entry that name points into, so the field is emitted from the
    // views that the table returns.
    const HpackEntry stored = addToTable(name, value);
    name = stored.name;
    value = stored.value;
  }
  emit(name, value, indexing == Indexing::kNever);
  return Step::kDone;
}

HpackDecoder::Step HpackDecoder::parseSizeUpdate(const std::uint8_t*& p, const std::uint8_t* end) {
  // Updates belong at the start of a block, two at most (RFC 7541 4.2: the smallest size a
  // peer settled on, then the last one); others are tolerated while the table is surely empty,
  // as they cannot change what any index refers to.
  const bool atStart = firstInBlock_ && leadingSizeUpdates_ < kHpackLeadingSizeUpdates;
  // Fewer than 32 unheld bytes leave no room for an entry, so with no held entry either the table
  // is surely empty. A third update at the start of a block must pass this test too.
  if (!atStart && (table_.count() != 0 || unheldBytes_ >= kHpackEntryOverhead)) {
    return fail(HpackError::kTableSizeUpdateMisplaced);
  }
  const std::uint8_t* q = p;
  std::uint64_t size;
  if (Step step = readInteger(q, end, 5, size); step != Step::kDone) return step;
  if (size > maxTableSizeLimit_) return fail(HpackError::kTableSizeTooLarge);
  p = q;
  // Counted only once read in full, so an update split between two writes counts once.
  if (firstInBlock_) ++leadingSizeUpdates_;
  setTableCapacity(static_cast<std::size_t>(size));
  return Step::kDone;
}

HpackDecoder::Step HpackDecoder::readInteger(const std::uint8_t*& p, const std::uint8_t* end,
                                             int prefixBits, std::uint64_t& value) {
  switch (readHpackInteger(p, end, prefixBits, value)) {
    case IntegerStatus::kDone:
      return Step::kDone;
    case IntegerStatus::kNeedMore:
      return Step::kNeedMore;
    case IntegerStatus::kOverflow:
      break;
  }
  return fail(HpackError::kIntegerOverflow);
}

HpackDecoder::Step HpackDecoder::readString(const std::uint8_t*& p, const std::uint8_t* end,
                                            RawString& out) {
  if (p == end) return Step::kNeedMore;
  const std::uint8_t* q = p;
  const bool huffman = (*q & 0x80) != 0;
  std::uint64_t length;
  if (Step step = readInteger(q, end, 7, length); step != Step::kDone) return step;
  // Refused as soon as announced, without waiting for bytes that would be refused anyway.
  if (length > maxStringLength_) return fail(HpackError::kStringTooLong);
  // Compares lengths before moving the pointer, so that a huge announced length cannot carry it
  // past the end.
  if (static_cast<std::uint64_t>(end - q) < length) return Step::kNeedMore;
  out = {q, static_cast<std::size_t>(length), huffman};
  p = q + length;
  return Step::kDone;
}

// A plain string becomes a view of the input and is not copied. A Huffman-coded one is decoded
// into scratch and lasts until that buffer is next used, which is why name and value have one
// each.
HpackDecoder::Step HpackDecoder::decodeString(const RawString& raw, Scratch& scratch,
                                              std::string_view& out) {
  if (!raw.huffman) {
    out = {reinterpret_cast<const char*>(raw.data), raw.length};
    return Step::kDone;
  }
  // Capped at the maximum length, as readString checked only the encoded length and decoding can
  // make the string longer.
  const std::size_t capacity = std::min(huffmanDecodedBound(raw.length), maxStringLength_);
  char* buffer = scratch.reserve(capacity);
  std::size_t length = 0;
  const HpackError error = huffmanDecode({raw.data, raw.length}, buffer, capacity, length);
  if (error != HpackError::kNone) return fail(error);
  out = {buffer, length};
  return Step::kDone;
}

HpackDecoder::Step HpackDecoder::lookUp(std::uint64_t index, std::optional<HpackEntry>& out) {
  if (index == 0) return fail(HpackError::kIndexZero);
  if (index <= kHpackStaticTableSize) {
    out = kHpackStaticTable[index - 1];
    return Step::kDone;
  }
  // Dynamic indices follow the static ones, newest entry first: index 62 is entry 1.
  const std::uint64_t dynamicIndex = index - kHpackStaticTableSize;
  if (dynamicIndex <= table_.count()) {
    out = table_.entry(static_cast<std::size_t>(dynamicIndex));
    return Step::kDone;
  }
  // The unheld entries are older than the held ones, and each takes at least 32 bytes.
  if (dynamicIndex - table_.count() > unheldBytes_ / kHpackEntryOverhead) {
    // With nothing held and 4096 unheld bytes, 128 entries may exist: index 189 is still
    // unresolved, while 190 fails here.
    return fail(HpackError::kIndexOutOfRange);
  }
  // An empty result with kDone means a possible index whose entry is not held; the callers count
  // it as unresolved.
  out.reset();
  return Step::kDone;
}

HpackEntry HpackDecoder::addToTable(std::string_view name, std::string_view value) {
  // One more entry than before, unless the addition evicts held ones or the field is too large for
  // the table; a lower count then shows that nothing older is left.
  const std::size_t expected = table_.count() + 1;
  const HpackEntry stored = table_.add(name, value);
  boundUnheldBytes(expected);
  return stored;
}

void HpackDecoder::setTableCapacity(std::size_t capacity) {
  const std::size_t expected = table_.count();
  table_.setCapacity(capacity);
  boundUnheldBytes(expected);
}

// Must follow each addition or capacity change, with the count taken beforehand.
void HpackDecoder::boundUnheldBytes(std::size_t expected) {
  if (table_.count() < expected) {
    unheldBytes_ = 0;
  } else {
    // Unheld entries can only fill what the held ones leave: 100 held bytes of 4096 leave 3996.
    // The minimum keeps a bound already lowered from rising when the table grows.
    unheldBytes_ = std::min(unheldBytes_, table_.capacity() - table_.size());
  }
}

void HpackDecoder::addUnknownEntry() {
  table_.clear();
  // The new entry and whatever survived it are all unheld now, and may fill the whole table.
  unheldBytes_ = table_.capacity();
  emitEnabled_ = false;
}

// Does not keep the old contents when it grows, so earlier views into the buffer end here. Growth
// at least doubles: asked for 120 with a capacity of 100, it allocates 200.
char* HpackDecoder::Scratch::reserve(std::size_t size) {
  if (size > capacity_) {
    const std::size_t grown = std::max(size, 2 * capacity_);
    data_.reset(new char[grown]);
    capacity_ = grown;
  }
  return data_.get();
}

}  // namespace nimbrel::decode
