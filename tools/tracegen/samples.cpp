#include "tools/tracegen/samples.h"

#include "tools/tracegen/packets.h"

namespace nimbrel::tracegen {
namespace {

constexpr std::array<std::pair<Sample, std::string_view>, 4> kNames = {{
    {Sample::kNgap, "ngap"},
    {Sample::kPfcp, "pfcp"},
    {Sample::kHttp2, "http2"},
    {Sample::kHttp2Data, "http2-data"},
}};

constexpr Endpoints kNgapEndpoints{{10, 10, 2, 1}, {10, 10, 2, 2}, 38412, 38412};
constexpr Endpoints kPfcpEndpoints{{10, 10, 4, 1}, {10, 10, 4, 2}, 8805, 8805};
constexpr Endpoints kHttp2Endpoints{{10, 10, 8, 1}, {10, 10, 8, 2}, 41000, 8080};

// HPACK integer with an n-bit prefix (RFC 7541 5.1); first carries the representation's flags.
void hpackInteger(std::vector<std::uint8_t>& out, std::uint8_t first, int prefixBits,
                  std::size_t value) {
  const std::size_t limit = (std::size_t{1} << prefixBits) - 1;
  if (value < limit) {
    out.push_back(static_cast<std::uint8_t>(first | value));
    return;
  }
  out.push_back(static_cast<std::uint8_t>(first | limit));
  value -= limit;
  while (value >= 128) {
    out.push_back(static_cast<std::uint8_t>(value % 128 + 128));
    value /= 128;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// A string literal without Huffman coding (RFC 7541 5.2).
void hpackString(std::vector<std::uint8_t>& out, std::string_view text) {
  hpackInteger(out, 0x00, 7, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// Literal header field without indexing, name taken from the static table (RFC 7541 6.2.2).
void hpackLiteralIndexedName(std::vector<std::uint8_t>& out, std::size_t nameIndex,
                             std::string_view value) {
  hpackInteger(out, 0x00, 4, nameIndex);
  hpackString(out, value);
}

// Literal header field with incremental indexing and a new name (RFC 7541 6.2.1).
void hpackLiteralNewName(std::vector<std::uint8_t>& out, std::string_view name,
                         std::string_view value) {
  out.push_back(0x40);
  hpackString(out, name);
  hpackString(out, value);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string_view sampleName(Sample sample) {
  for (const auto& [kind, name] : kNames) {
    if (kind == sample) return name;
  }
  return "?";
}

std::optional<Sample> sampleFromName(std::string_view name) {
  for (const auto& [kind, known] : kNames) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> ngSetupRequest() {
  return {0x00, 0x15, 0x00, 0x28,  // initiatingMessage, NGSetup, reject, 40 bytes follow
          0x00, 0x00, 0x03,        // NGSetupRequest, three IEs
          // GlobalRANNodeID: gNB, PLMN 208/93, 24-bit gNB ID 1.
          0x00, 0x1b, 0x00, 0x08, 0x00, 0x02, 0xf8, 0x39, 0x10, 0x00, 0x00, 0x01,
          // SupportedTAList: TAC 1, PLMN 208/93, slice SST 1 SD 010203.
          0x00, 0x66, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xf8, 0x39, 0x00, 0x00,
          0x10, 0x08, 0x01, 0x02, 0x03,
          // DefaultPagingDRX: v128.
          0x00, 0x15, 0x40, 0x01, 0x40};
}

std::vector<std::uint8_t> pfcpHeartbeatRequest() {
  return {0x20, 0x01, 0x00, 0x0c,  // version 1, no SEID; Heartbeat Request; 12 bytes follow
          0x00, 0x00, 0x01, 0x00,  // sequence number 1, spare
          0x00, 0x60, 0x00, 0x04,  // Recovery Time Stamp, 4 bytes
          0xe2, 0xdf, 0x48, 0x5f};
}

std::vector<std::uint8_t> sampleHeaderBlock() {
  std::vector<std::uint8_t> block;
  block.push_back(0x83);                                       // :method POST (static index 3)
  block.push_back(0x86);                                       // :scheme http (static index 6)
  hpackLiteralIndexedName(block, 1, "udm1.example.net:8080");  // :authority
  hpackLiteralIndexedName(block, 4, "/nudm-uecm/v1/imsi-208930000000001/registrations");  // :path
  hpackLiteralIndexedName(block, 31, "application/json");  // content-type
  hpackLiteralNewName(block, "3gpp-sbi-message-priority", "5");
  return block;
}

std::string sampleDataPayload() {
  return R"({"amfInstanceId":"6b2a5e8e-3f2c-4c1a-9e55-0d1f0e7c2b11",)"
         R"("deregCallbackUri":"http://amf1.example.net:8080/namf-callback/v1/dereg",)"
         R"("guami":{"plmnId":{"mcc":"208","mnc":"93"},"amfId":"cafe00"},"ratType":"NR"})";
}

std::vector<std::uint8_t> buildSample(Sample sample) {
  switch (sample) {
    case Sample::kNgap:
      return sctpDataPacket(kNgapEndpoints, kNgapPpid, ngSetupRequest());
    case Sample::kPfcp:
      return udpPacket(kPfcpEndpoints, pfcpHeartbeatRequest());
    case Sample::kHttp2:
      return tcpPacket(
          kHttp2Endpoints,
          http2Frame(kHttp2Headers, kHttp2EndHeaders | kHttp2EndStream, 1, sampleHeaderBlock()));
    case Sample::kHttp2Data: {
      std::vector<std::uint8_t> frames =
          http2Frame(kHttp2Headers, kHttp2EndHeaders, 1, sampleHeaderBlock());
      std::vector<std::uint8_t> data =
          http2Frame(kHttp2Data, kHttp2EndStream, 1, bytesOf(sampleDataPayload()));
      frames.insert(frames.end(), data.begin(), data.end());
      return tcpPacket(kHttp2Endpoints, frames);
    }
  }
  return {};
}

}  // namespace nimbrel::tracegen
