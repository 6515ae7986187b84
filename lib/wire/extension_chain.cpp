// The extension header chain walk.
#include "lib/wire/extension_chain.h"

#include <cstdint>

#include "lib/wire/trace_format.h"

namespace nimbrel {

// Follows the extension headers from one next-type byte to the next until the chain ends or a
// header states length 0.
ChainWalk walkExtensionHeaders(ReceiveView buffer, std::size_t n) {
  std::size_t position = kFirstExtensionTypeOffset;
  std::uint8_t type = buffer[position];
  while (type != 0 && position < n) {
    if (position + 1 >= buffer.size()) return ChainWalk::kEnded;
    const std::size_t step = 4 * std::size_t{buffer[position + 1]};
    // A zero step would leave position unchanged and loop forever.
    if (step == 0) return ChainWalk::kZeroLength;
    position += step;
    if (position >= buffer.size()) return ChainWalk::kEnded;
    type = buffer[position];
  }
  return ChainWalk::kEnded;
}

}  // namespace nimbrel
