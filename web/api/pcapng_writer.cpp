// Little-endian blocks (the byte-order magic tells readers so).
#include "web/api/pcapng_writer.h"

#include <fmt/format.h>

#include <string_view>

namespace nimbrel::web {
namespace {

// Reads the same in either byte order, so a reader can recognise the block before it has seen the
// magic that tells the order.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 0x00000001;
constexpr std::uint32_t kEnhancedPacket = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kLinkTypeRawIpv4 = 228;  // LINKTYPE_IPV4
constexpr std::uint16_t kOptionEnd = 0, kOptionComment = 1, kOptionTsResol = 9;
constexpr std::uint32_t kSnapLength = 65535;

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
// Counts from the start of the whole output, which also aligns within a block because each block
// starts and ends on a multiple of four.
void pad(std::string& out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}
// The length field holds the size without padding: a one-byte value writes length 1 but takes up
// eight bytes in all.
void option(std::string& out, std::uint16_t code, std::string_view value) {
  put16(out, code);
  put16(out, static_cast<std::uint16_t>(value.size()));
  out.append(value);
  pad(out);
}

// Writes a block of type around body, which fills from start on: the total length is set last.
template <typename Body>
void block(std::string& out, std::uint32_t type, Body body) {
  const std::size_t start = out.size();
  put32(out, type);
  put32(out, 0);
  body();
  pad(out);
  // The 4 is the trailing length about to be written. For the section header: 8 bytes of type and
  // length, 16 of body and 4 more make 28.
  const auto length = static_cast<std::uint32_t>(out.size() - start + 4);
  put32(out, length);
  // Fills in the placeholder by index, as the string may have moved while the body grew it.
  for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
}

}  // namespace

std::string packetComment(const TraceData& record) {
  std::string imsi;
  for (const char c : record.Imsi) {
    // Unsigned, since a plain char of 0x80 or more may be negative and would fail both the range
    // test and the hex format.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too (\x5c), so an escape in the comment cannot be mistaken for text
    // the IMSI held.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      imsi.push_back(c);
    } else {
      imsi += fmt::format("\\x{:02x}", byte);
    }
  }
  return fmt::format("task {} imsi {} ifType {} msgType {} direction {}", record.TaskID, imsi,
                     record.IfType, record.MsgType, record.MsgDirect);
}

PcapngWriter::PcapngWriter(TimestampUnit unit) {
  block(out_, kSectionHeader, [&] {
    put32(out_, kByteOrderMagic);
    put16(out_, 1);  // version 1.0
    put16(out_, 0);
    put32(out_, 0xFFFFFFFF);  // section length unknown
    put32(out_, 0xFFFFFFFF);
  });
  block(out_, kInterfaceDescription, [&] {
    put16(out_, kLinkTypeRawIpv4);
    put16(out_, 0);
    put32(out_, kSnapLength);
    const char resolution = static_cast<char>(unitDigits(unit));  // a power of ten
    option(out_, kOptionTsResol, std::string_view(&resolution, 1));
    option(out_, kOptionEnd, {});
  });
}

void PcapngWriter::add(const TraceData& record) {
  block(out_, kEnhancedPacket, [&] {
    const auto ticks = static_cast<std::uint64_t>(record.Timestamp);
    put32(out_, 0);  // interface 0
    // The high word goes first although each word is little-endian. Ticks are written unconverted,
    // because the interface declares their unit.
    put32(out_, static_cast<std::uint32_t>(ticks >> 32));
    put32(out_, static_cast<std::uint32_t>(ticks & 0xFFFFFFFF));
    put32(out_, static_cast<std::uint32_t>(record.RawMsg.size()));
    put32(out_, static_cast<std::uint32_t>(record.RawMsg.size()));
    out_.append(reinterpret_cast<const char*>(record.RawMsg.data()), record.RawMsg.size());
    // Options must start on a four-byte boundary; without this, a message of odd size would make
    // the comment unreadable.
    pad(out_);
    option(out_, kOptionComment, packetComment(record));
    option(out_, kOptionEnd, {});
  });
}

}  // namespace nimbrel::web
