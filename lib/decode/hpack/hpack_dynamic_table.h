// The HPACK dynamic table (RFC 7541 section 2.3.2 and 4): a first-in first-out list of fields
// whose sizes (name + value + 32 bytes) add up to at most the table's capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/decode/hpack/hpack_static_table.h"

namespace nimbrel::decode {

// The per-entry overhead RFC 7541 section 4.1 adds to the name and value lengths.
inline constexpr std::size_t kHpackEntryOverhead = 32;

class HpackDynamicTable {
 public:
  explicit HpackDynamicTable(std::size_t capacity) : capacity_(capacity) {}

  std::size_t count() const { return count_; }
  // The sum of the entry sizes, at most capacity().
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Entry 1 is the newest; index must lie in 1..count(). The views stay valid until the table
  // is changed.
  HpackEntry entry(std::size_t index) const {
    const Slot& slot = slots_[(head_ + count_ - index) & slotMask_];
    const char* data = bytes_.get() + (slot.position - base_);
    return {{data, slot.nameLength}, {data + slot.nameLength, slot.valueLength}};
  }

  // Evicts every entry; the capacity stays.
  void clear();

  // Sets the capacity, evicting the oldest entries until the table fits.
  void setCapacity(std::size_t capacity);

  // Adds a field as the newest entry after evicting as many of the oldest as it needs. A field
  // larger than the capacity empties the table and is not added (RFC 7541 section 4.4). Returns
  // the field as the table holds it, or as given when it was not added; name and value may be
  // views of entries of this table.
  HpackEntry add(std::string_view name, std::string_view value);

  // Frees the copy add() makes of a field taken from the table; the entries stay.
  void releaseCopyBuffer() { std::string().swap(aliasCopy_); }

 private:
  struct Slot {
    std::size_t position;  // where the name starts in the stream of all bytes ever added
    std::size_t nameLength;
    std::size_t valueLength;
  };

  void evictOldest();
  // Makes room for more bytes after the newest entry: moves the live bytes to the front or
  // into a larger buffer.
  void reserveBytes(std::size_t more);
  void reserveSlot();

  std::size_t capacity_;
  std::size_t size_ = 0;
  std::size_t count_ = 0;

  // Entry bytes, oldest first; bytes_[0] is position base_ and bytesEnd_ the position after the
  // newest. Positions only grow, so entries never need renumbering when the bytes move.
  std::unique_ptr<char[]> bytes_;
  std::size_t bytesCapacity_ = 0;
  std::size_t base_ = 0;
  std::size_t bytesEnd_ = 0;

  // A ring of slots, a power of two long; head_ is the oldest.
  std::unique_ptr<Slot[]> slots_;
  std::size_t slotMask_ = 0;
  std::size_t slotCapacity_ = 0;
  std::size_t head_ = 0;

  // Name and value of a field taken from this table, kept while the table changes under them.
  std::string aliasCopy_;
};

}  // namespace nimbrel::decode
