// The walk over a GTP-U packet's chain of extension headers, which finds a header of length 0.
// Pure: the caller logs what it finds.
#pragma once

#include <cstddef>

#include "lib/wire/receive_buffer.h"

namespace nimbrel {

enum class ChainWalk {
  kEnded,       // a type of 0, a position at or past n, or a length byte past the buffer
  kZeroLength,  // a header whose length byte is 0
};

// Walks from the type at byte 11: each header's length byte (in 4-byte units) follows its
// position and leads to the last byte of the header, which holds the next type. Bytes past n
// read as zero; nothing past the buffer is read.
ChainWalk walkExtensionHeaders(ReceiveView buffer, std::size_t n);

}  // namespace nimbrel
