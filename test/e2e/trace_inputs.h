// What the whole-process tests send: trace datagrams with task ids and timestamps of their own,
// and the capture files the service leaves in /tmp for them.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test/tools/tracegen/pcap_files.h"
#include "tools/tracegen/trace_datagram_builder.h"

namespace nimbrel::testing {

inline constexpr std::string_view kImsi = "208930000000001";

inline std::uint32_t randomTaskId() { return std::random_device()() | 1; }

// Timestamps name the capture files in /tmp, so every test takes its own: random, positive, and
// with direction 0 unless a test puts a direction on top.
inline std::int64_t uniqueTime() {
  std::random_device random;
  return (std::int64_t{1} << 52) | (static_cast<std::int64_t>(random()) << 16) |
         (random() & 0xFFFF);
}

inline Bytes traceDatagram(std::uint32_t task, std::uint8_t ifType, std::int64_t timestamp,
                           const Bytes& packet, std::uint8_t msgType = 0) {
  return tracegen::buildTraceDatagram(
      {task, *tracegen::imsiField(kImsi), ifType, msgType, timestamp}, packet);
}

inline std::string ngapFile(std::int64_t timestamp) {
  return fmt::format("/tmp/ng{}.pcap", timestamp);
}
inline std::string pfcpFile(std::int64_t timestamp) {
  return fmt::format("/tmp/pf{}.pcap", timestamp);
}

// Removes the capture files that the service leaves in /tmp for the given timestamps.
class TmpCaptures {
 public:
  explicit TmpCaptures(std::vector<std::int64_t> timestamps) : timestamps_(std::move(timestamps)) {}
  ~TmpCaptures() {
    for (std::int64_t timestamp : timestamps_) {
      std::filesystem::remove(ngapFile(timestamp));
      std::filesystem::remove(pfcpFile(timestamp));
    }
  }
  TmpCaptures(const TmpCaptures&) = delete;
  TmpCaptures& operator=(const TmpCaptures&) = delete;

 private:
  std::vector<std::int64_t> timestamps_;
};

}  // namespace nimbrel::testing
