// Storage of the dynamic table: entry bytes in one buffer, appended at its end and moved to the
// front only when the end is reached, so an entry's name and value are one contiguous view.
#include "lib/decode/hpack/hpack_dynamic_table.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace nimbrel::decode {

void HpackDynamicTable::clear() {
  while (count_ != 0) evictOldest();
}

void HpackDynamicTable::setCapacity(std::size_t capacity) {
  capacity_ = capacity;
  while (size_ > capacity_) evictOldest();
}

HpackEntry HpackDynamicTable::add(std::string_view name, std::string_view value) {
  // A name or value taken from this table would move or vanish while entries are evicted and
  // bytes moved: copy it out first.
  auto inTable = [this](std::string_view s) {
    std::less<const char*> before;
    return !s.empty() && !before(s.data(), bytes_.get()) &&
           before(s.data(), bytes_.get() + bytesCapacity_);
  };
  if (inTable(name) || inTable(value)) {
    aliasCopy_.assign(name).append(value);
    name = std::string_view(aliasCopy_).substr(0, name.size());
    value = std::string_view(aliasCopy_).substr(name.size());
  }
  const std::size_t length = name.size() + value.size();
  const std::size_t entrySize = length + kHpackEntryOverhead;
  if (entrySize > capacity_) {
    while (count_ != 0) evictOldest();
    return {name, value};
  }
  while (size_ + entrySize > capacity_) evictOldest();
  reserveBytes(length);
  reserveSlot();
  char* out = bytes_.get() + (bytesEnd_ - base_);
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  if (!value.empty()) std::memcpy(out + name.size(), value.data(), value.size());
  slots_[(head_ + count_) & slotMask_] = {bytesEnd_, name.size(), value.size()};
  ++count_;
  size_ += entrySize;
  bytesEnd_ += length;
  return entry(1);
}

void HpackDynamicTable::evictOldest() {
  const Slot& slot = slots_[head_];
  size_ -= slot.nameLength + slot.valueLength + kHpackEntryOverhead;
  head_ = (head_ + 1) & slotMask_;
  if (--count_ == 0) base_ = bytesEnd_;  // nothing live: start again at the front
}

void HpackDynamicTable::reserveBytes(std::size_t more) {
  if (bytesEnd_ - base_ + more <= bytesCapacity_) return;
  const std::size_t oldest = count_ != 0 ? slots_[head_].position : bytesEnd_;
  const std::size_t live = bytesEnd_ - oldest;
  const char* from = bytes_.get() + (oldest - base_);
  // Moving to the front only when at most half is in use keeps the moves to a constant amount
  // per added byte; otherwise the buffer doubles.
  if (live + more <= bytesCapacity_ / 2) {
    std::memmove(bytes_.get(), from, live);
  } else {
    const std::size_t grown = std::max<std::size_t>(2 * (live + more), 256);
    std::unique_ptr<char[]> bytes(new char[grown]);
    if (live != 0) std::memcpy(bytes.get(), from, live);
    bytes_ = std::move(bytes);
    bytesCapacity_ = grown;
  }
  base_ = oldest;
}

void HpackDynamicTable::reserveSlot() {
  if (count_ < slotCapacity_) return;
  const std::size_t grown = std::max<std::size_t>(2 * slotCapacity_, 16);
  std::unique_ptr<Slot[]> slots(new Slot[grown]);
  for (std::size_t i = 0; i < count_; ++i) slots[i] = slots_[(head_ + i) & slotMask_];
  slots_ = std::move(slots);
  slotCapacity_ = grown;
  slotMask_ = grown - 1;
  head_ = 0;
}

}  // namespace nimbrel::decode
