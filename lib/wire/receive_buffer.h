// The buffer one datagram is received into.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nimbrel {

// Longer datagrams are cut to this size by the receive.
inline constexpr std::size_t kReceiveBufferSize = 2048;

using ReceiveBuffer = std::array<std::uint8_t, kReceiveBufferSize>;
// The whole zero-filled buffer; bytes past the datagram's count read as zero.
using ReceiveView = std::span<const std::uint8_t, kReceiveBufferSize>;

}  // namespace nimbrel
