// NGAP and PFCP made readable: the packet goes into a capture file under /tmp and the external
// dissector tshark prints it as PDML into the debug log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nimbrel::decode {

// Write the packet to "/tmp/ng<timestamp>.pcap" and run tshark on it with the NGAP filter. The
// decode status is always 0: the record needs nothing from the file, so a file that cannot be
// written is logged as "Failed to tshark:" and costs the readable form only. Above level debug,
// where the output would not be written, neither the file nor the run is made.
int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet);
// The same with "/tmp/pf<timestamp>.pcap" and the PFCP filter.
int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet);
// From now on a capture file is removed once its last run ended longer ago than keep (0: as
// soon as the run ends), when a later run ends. Until this is called files stay an hour.
void SetCaptureFileKeep(std::chrono::seconds keep);
// Capture files written and not yet removed.
std::size_t KeptCaptureFiles();
// From now on a dissector run that has not ended after timeout is killed, with every process it
// started, and logged as a failed run. Until this is called runs have no time limit.
void SetRunTimeout(std::chrono::seconds timeout);
// Runs "tshark -r<path> -Y<filter> -T pdml" and logs its combined output, or the failure.
void execTshark(const std::string& path, const std::string& filter);

}  // namespace nimbrel::decode
