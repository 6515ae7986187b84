// The extension header chain walk.
#include "nimbrel/extension_chain.h"

#include <cstdint>

namespace nimbrel {

// Hops from one type byte to the next until a zero type, n or the buffer's end stops it.
ChainWalk walkExtensionHeaders(ReceiveView buffer, std::size_t n) {
  std::size_t position = 11;
  std::uint8_t type = buffer[position];
  while (type != 0 && position < n) {
    if (position + 1 >= buffer.size()) return ChainWalk::kEnded;
    // A length of 2 in byte 12 moves position from 11 to 19.
    const std::size_t step = 4 * std::size_t{buffer[position + 1]};
    // A zero step would loop here forever.
    if (step == 0) return ChainWalk::kZeroLength;
    position += step;
    if (position >= buffer.size()) return ChainWalk::kEnded;
    type = buffer[position];
  }
  return ChainWalk::kEnded;
}

}  // namespace nimbrel
