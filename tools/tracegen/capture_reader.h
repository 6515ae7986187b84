// Reads the IPv4 packets out of a pcap or pcapng file, whatever its link layer: Ethernet (with
// VLAN tags), Linux cooked capture v1 and v2, or raw IP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/global/checked.h"

struct pcap;

namespace nimbrel::tracegen {

class CaptureReader {
 public:
  // Opens path; fails when it cannot be read as a capture or its link type is not one above.
  static Checked<std::unique_ptr<CaptureReader>> Open(const std::string& path);
  ~CaptureReader();
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // Puts the next IPv4 packet (cut to its total length, so link-layer padding goes) into packet.
  // False at the end of the file or on a read error, which error() then holds. Records that hold
  // no IPv4 packet are passed over and counted.
  bool Next(std::vector<std::uint8_t>& packet);

  const MaybeError& error() const { return error_; }
  std::size_t skipped() const { return skipped_; }  // records without an IPv4 packet so far

 private:
  CaptureReader(pcap* handle, int linkType) : handle_(handle), linkType_(linkType) {}

  pcap* handle_;
  int linkType_;
  MaybeError error_;
  std::size_t skipped_ = 0;
};

}  // namespace nimbrel::tracegen
