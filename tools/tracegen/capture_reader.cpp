/*
 * Opens a capture with libpcap and hands out its IPv4 packets one at a time, without their
 * link-layer headers. Open accepts a fixed set of link types and stores the one found; Next uses
 * it to locate the network layer in each record. Records that are not IPv4 are counted and passed
 * over, while a read error is kept for the caller to ask about after Next returns false.
 */
#include "tools/tracegen/capture_reader.h"

#include <fmt/format.h>
#include <pcap/pcap.h>

#include <optional>
#include <span>

namespace nimbrel::tracegen {
namespace {

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::uint16_t kEtherTypeQinQ = 0x88A8;
constexpr std::uint16_t kEtherTypeVlanOld = 0x9100;
constexpr int kLinkTypeLinuxSll = 113;   // DLT_LINUX_SLL
constexpr int kLinkTypeLinuxSll2 = 276;  // DLT_LINUX_SLL2

// Reads network byte order without a bounds check; callers make sure that at + 1 is inside the
// record.
std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Must agree with the switch in ipv4Offset: a type accepted here without a case there would be
// read as raw IP.
bool supported(int linkType) {
  return linkType == DLT_EN10MB || linkType == kLinkTypeLinuxSll ||
         linkType == kLinkTypeLinuxSll2 || linkType == DLT_RAW || linkType == DLT_IPV4;
}

// Where the network layer starts in a record and whether the link layer says it is IPv4.
std::optional<std::size_t> ipv4Offset(int linkType, std::span<const std::uint8_t> record) {
  switch (linkType) {
    case DLT_EN10MB: {
      std::size_t at = 12;  // the EtherType after the two MAC addresses
      // With one VLAN tag, offset 12 holds 0x8100, the next type is at 16, and for IPv4 the result
      // is 18.
      while (at + 2 <= record.size()) {
        const std::uint16_t type = read16(record, at);
        if (type == kEtherTypeVlan || type == kEtherTypeQinQ || type == kEtherTypeVlanOld) {
          at += 4;  // tag control information, then the next EtherType
          continue;
        }
        if (type != kEtherTypeIpv4) return std::nullopt;
        return at + 2;
      }
      return std::nullopt;
    }
    case kLinkTypeLinuxSll:
      if (record.size() < 16 || read16(record, 14) != kEtherTypeIpv4) return std::nullopt;
      return 16;
    case kLinkTypeLinuxSll2:
      if (record.size() < 20 || read16(record, 0) != kEtherTypeIpv4) return std::nullopt;
      return 20;
    default:  // raw IP: the version nibble tells
      return 0;
  }
}

}  // namespace

Checked<std::unique_ptr<CaptureReader>> CaptureReader::Open(const std::string& path) {
  char message[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_open_offline(path.c_str(), message);
  if (handle == nullptr) return Error(fmt::format("cannot read capture {}: {}", path, message));
  const int linkType = pcap_datalink(handle);
  if (!supported(linkType)) {
    const char* name = pcap_datalink_val_to_name(linkType);
    pcap_close(handle);
    return Error(fmt::format("capture {}: link type {} ({}) is not supported", path, linkType,
                             name ? name : "unknown"));
  }
  return std::unique_ptr<CaptureReader>(new CaptureReader(handle, linkType));
}

CaptureReader::~CaptureReader() { pcap_close(handle_); }

bool CaptureReader::Next(std::vector<std::uint8_t>& packet) {
  for (;;) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int status = pcap_next_ex(handle_, &header, &data);
    if (status == PCAP_ERROR_BREAK) return false;  // end of file
    if (status != 1) {
      error_ = Error(fmt::format("reading capture: {}", pcap_geterr(handle_)));
      return false;
    }
    const std::span<const std::uint8_t> record(data, header->caplen);
    const std::optional<std::size_t> offset = ipv4Offset(linkType_, record);
    // The 20 bytes of a minimal IPv4 header must be present before the version and length fields
    // are read.
    if (!offset || *offset + 20 > record.size() || (record[*offset] >> 4) != 4) {
      ++skipped_;
      continue;
    }
    std::span<const std::uint8_t> ip = record.subspan(*offset);
    const std::size_t totalLength = read16(ip, 2);
    // Cuts padding: 46 bytes with a total length of 40 become 40. A length below 20, such as 0, or
    // one beyond the captured bytes leaves the data as it is.
    if (totalLength >= 20 && totalLength < ip.size()) ip = ip.first(totalLength);
    // Copies the bytes, because libpcap's buffer is valid only until the next read.
    packet.assign(ip.begin(), ip.end());
    return true;
  }
}

}  // namespace nimbrel::tracegen
