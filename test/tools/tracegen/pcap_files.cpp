/*
 * Writes capture files through libpcap, builds cooked records to put in them, and reads files back
 * as plain bytes. writePcap stores each record as given, so its bytes must already begin with the
 * header that the link type calls for; cookedRecord supplies the one for Linux cooked v1.
 */
#include "test/tools/tracegen/pcap_files.h"

#include <pcap/pcap.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace nimbrel::testing {

bool writePcap(const std::string& path, int linkType, const std::vector<Bytes>& records) {
  // This handle captures nothing; it only gives the dump file its link type and snapshot length.
  pcap_t* handle = pcap_open_dead(linkType, 65535);
  if (handle == nullptr) return false;
  pcap_dumper_t* dumper = pcap_dump_open(handle, path.c_str());
  if (dumper == nullptr) {
    pcap_close(handle);
    return false;
  }
  for (const Bytes& record : records) {
    // The microseconds stay zero and the seconds are fixed, so the same records get the same
    // timestamps on each run.
    pcap_pkthdr header{};
    header.ts.tv_sec = 1700000000;
    header.caplen = static_cast<bpf_u_int32>(record.size());
    header.len = header.caplen;
    // pcap_dump has the signature of a capture callback, so it takes the dumper as a u_char
    // pointer.
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, record.data());
  }
  pcap_dump_close(dumper);
  pcap_close(handle);
  return true;
}

Bytes cookedRecord(std::span<const std::uint8_t> packet, std::uint16_t protocol) {
  // The protocol goes last with its high byte first: 0x0800 ends the header with 08 00.
  const std::uint8_t header[16] = {0x00,
                                   0x04,  // sent by us
                                   0x00,
                                   0x01,  // ARPHRD_ETHER
                                   0x00,
                                   0x06,  // address length
                                   0x02,
                                   0x00,
                                   0x00,
                                   0x00,
                                   0x00,
                                   0x01,
                                   0x00,
                                   0x00,
                                   static_cast<std::uint8_t>(protocol >> 8),
                                   static_cast<std::uint8_t>(protocol)};
  Bytes record(sizeof header + packet.size());
  std::copy(std::begin(header), std::end(header), record.begin());
  std::copy(packet.begin(), packet.end(), record.begin() + sizeof header);
  return record;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace nimbrel::testing
