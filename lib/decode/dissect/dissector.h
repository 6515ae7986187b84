// NGAP and PFCP made readable: the packet goes into a capture file under /tmp and the external
// dissector tshark prints it as PDML into the debug log.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace nimbrel::decode {

// Decode status: 0, or -1 when the capture file "/tmp/ng<timestamp>.pcap" cannot be written.
int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet);
// Always 0; a capture file that cannot be written is logged like a failed NGAP write.
int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet);
// From now on a dissector run that has not ended after timeout is killed, with every process it
// started, and logged as a failed run. Until this is called runs have no time limit.
void SetRunTimeout(std::chrono::seconds timeout);
// Runs "tshark -r<path> -Y<filter> -T pdml" and logs its combined output, or the failure.
void execTshark(const std::string& path, const std::string& filter);

}  // namespace nimbrel::decode
