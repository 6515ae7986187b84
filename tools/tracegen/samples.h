// Ready-made carried packets for each kind of traced message: NGAP over SCTP, PFCP over UDP and
// HTTP/2 over TCP (a HEADERS frame, alone or followed by a DATA frame).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::tracegen {

enum class Sample { kNgap, kPfcp, kHttp2, kHttp2Data };

inline constexpr std::array<Sample, 4> kAllSamples = {Sample::kNgap, Sample::kPfcp, Sample::kHttp2,
                                                      Sample::kHttp2Data};

// "ngap", "pfcp", "http2" and "http2-data".
std::string_view sampleName(Sample sample);
std::optional<Sample> sampleFromName(std::string_view name);

// The whole IPv4 packet of a sample:
//   ngap        10.10.2.1:38412 -> 10.10.2.2:38412, SCTP DATA chunk, PPID 60, ngSetupRequest()
//   pfcp        10.10.4.1:8805 -> 10.10.4.2:8805, UDP, pfcpHeartbeatRequest()
//   http2       10.10.8.1:41000 -> 10.10.8.2:8080, TCP, HEADERS (END_STREAM) with
//               sampleHeaderBlock()
//   http2-data  the same HEADERS without END_STREAM, then DATA holding sampleDataPayload()
std::vector<std::uint8_t> buildSample(Sample sample);

inline constexpr std::uint32_t kNgapPpid = 60;

// An NGAP NGSetupRequest (aligned PER) of 44 bytes: global gNB ID, one supported TA with one
// slice, default paging DRX.
std::vector<std::uint8_t> ngSetupRequest();
// A PFCP Heartbeat Request with a Recovery Time Stamp.
std::vector<std::uint8_t> pfcpHeartbeatRequest();
// An HPACK header block of a request: :method POST, :scheme http, :authority, :path under
// /nudm-uecm/v1/, content-type application/json and a literal field with a new name.
std::vector<std::uint8_t> sampleHeaderBlock();
// A JSON body for the DATA frame.
std::string sampleDataPayload();

}  // namespace nimbrel::tracegen
