// nimbrel-dissector: the resident dissector of the nimbrel service. It reads framed requests
// (display filter, timestamp, packet) on standard input and answers each with the PDML document
// that "tshark -r <capture file> -Y<filter> -T pdml" prints for a one-packet capture file of
// that packet, framed with its length on standard output. Each packet is dissected in a new
// dissection session, as a tshark run would, so no state carries from one message to the next.
//
// This program links libwireshark and is therefore distributed under the GNU General Public
// License, version 2 or (at your option) any later version, the licence of the nimbrel project.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <epan/dfilter/dfilter.h>
#include <epan/epan.h>
#include <epan/epan_dissect.h>
#include <epan/frame_data.h>
#include <epan/packet.h>
#include <epan/print.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wiretap/wtap.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lib/decode/dissect/dissector_framing.h"
#include "lib/decode/dissect/helper/dissection_library.h"
#include "lib/decode/dissect/pcap_writer.h"

namespace {

using nimbrel::decode::kMaxFilterBytes;
using nimbrel::decode::kMaxPacketBytes;
using nimbrel::decode::readLittleEndian;
using nimbrel::dissector_helper::enterPrivateDataFolder;
using nimbrel::dissector_helper::initialiseDissection;
using nimbrel::dissector_helper::kProviderFunctions;
using nimbrel::dissector_helper::PrivateDataFolder;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "nimbrel-dissector: %s\n", message.c_str());
  std::exit(2);
}

// Reads exactly size bytes; false at a clean end of input before the first byte.
bool readExactly(void* into, std::size_t size) {
  auto* out = static_cast<unsigned char*>(into);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(STDIN_FILENO, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(std::string("read request: ") + g_strerror(errno));
    if (got == 0) {
      if (done == 0) return false;
      fail("request cut short");
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(STDOUT_FILENO, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail(std::string("write answer: ") + g_strerror(errno));
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

struct Request {
  std::string filter;
  std::int64_t timestamp = 0;
  std::vector<std::uint8_t> packet;
};

bool readRequest(Request& request) {
  unsigned char word[8];
  if (!readExactly(word, 4)) return false;
  const std::uint64_t filterSize = readLittleEndian(word, 4);
  if (filterSize > kMaxFilterBytes) fail("filter too long");
  request.filter.resize(filterSize);
  readExactly(request.filter.data(), filterSize);
  readExactly(word, 8);
  request.timestamp = static_cast<std::int64_t>(readLittleEndian(word, 8));
  readExactly(word, 4);
  const std::uint64_t packetSize = readLittleEndian(word, 4);
  if (packetSize > kMaxPacketBytes) fail("packet too long");
  request.packet.resize(packetSize);
  readExactly(request.packet.data(), packetSize);
  return true;
}

dfilter_t* compiledFilter(const std::string& text) {
  static std::map<std::string, dfilter_t*> compiled;
  auto found = compiled.find(text);
  if (found != compiled.end()) return found->second;
  dfilter_t* filter = nullptr;
  gchar* error = nullptr;
  if (!dfilter_compile(text.c_str(), &filter, &error)) {
    const std::string message = std::string("display filter: ") + (error ? error : text);
    g_free(error);
    fail(message);
  }
  return compiled.emplace(text, filter).first->second;
}

// The document's preamble names the data folder the library reads, where a tshark run names the
// system's.
void writePreamble(const PrivateDataFolder& data, FILE* out) {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* preamble = open_memstream(&text, &size);
  if (preamble == nullptr) fail(std::string("open_memstream: ") + g_strerror(errno));
  write_pdml_preamble(preamble, nullptr);
  std::fclose(preamble);
  std::string written(text, size);
  std::free(text);
  if (const std::size_t at = written.find(data.path()); at != std::string::npos) {
    written.replace(at, data.path().size(), data.systemFolder());
  }
  std::fwrite(written.data(), 1, written.size(), out);
}

// Dissects the one packet of the capture file at path in session as tshark does in a single pass
// over a file, and writes its PDML document to out.
void dissectCaptureFile(epan_t* session, packet_provider_data& provider,
                        const PrivateDataFolder& data, const char* path, dfilter_t* filter,
                        FILE* out) {
  int error = 0;
  gchar* info = nullptr;
  provider = packet_provider_data{};
  provider.wth = wtap_open_offline(path, WTAP_TYPE_AUTO, &error, &info, FALSE);
  if (provider.wth == nullptr) fail(std::string("open capture: ") + wtap_strerror(error));
  writePreamble(data, out);

  wtap_rec record;
  wtap_rec_init(&record);
  Buffer buffer;
  ws_buffer_init(&buffer, 1514);
  gint64 offset = 0;
  if (wtap_read(provider.wth, &record, &buffer, &error, &info, &offset)) {
    epan_dissect_t* edt = epan_dissect_new(session, TRUE, TRUE);
    frame_data frame;
    frame_data_init(&frame, 1, &record, offset, 0);
    epan_dissect_prime_with_dfilter(edt, filter);
    prime_epan_dissect_with_postdissector_wanted_hfids(edt);
    nstime_t elapsed = NSTIME_INIT_ZERO;
    frame_data_set_before_dissect(&frame, &elapsed, &provider.ref, provider.prevDis);
    frame_data reference;
    if (provider.ref == &frame) {
      reference = frame;
      provider.ref = &reference;
    }
    tvbuff_t* tvb = tvb_new_real_data(ws_buffer_start_ptr(&buffer), frame.cap_len, frame.pkt_len);
    epan_dissect_run_with_taps(edt, wtap_file_type_subtype(provider.wth), &record, tvb, &frame,
                               nullptr);
    if (dfilter_apply_edt(filter, edt)) {
      guint32 cumulativeBytes = 0;
      frame_data_set_after_dissect(&frame, &cumulativeBytes);
      write_pdml_proto_tree(nullptr, nullptr, PF_NONE, edt, nullptr, out, FALSE);
      std::fputc('\n', out);  // tshark ends every packet with a blank line
    }
    epan_dissect_free(edt);
    frame_data_destroy(&frame);
  } else if (error != 0) {
    fail(std::string("read capture: ") + wtap_strerror(error));
  }
  g_free(info);
  ws_buffer_free(&buffer);
  wtap_rec_cleanup(&record);
  write_pdml_finale(out);
  wtap_close(provider.wth);
  provider = packet_provider_data{};
}

// Dissects the capture file's bytes and writes the framed answer to standard output. The packet
// is read back through the capture file reader from memory, so the dissection sees the very
// record a capture file on disk would give, and nothing lands on disk.
void answer(epan_t* session, packet_provider_data& provider, const PrivateDataFolder& data,
            const std::vector<std::uint8_t>& file, dfilter_t* filter) {
  const int memory = memfd_create("nimbrel-dissector", MFD_CLOEXEC);
  if (memory < 0) fail(std::string("memfd_create: ") + g_strerror(errno));
  if (pwrite(memory, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    fail(std::string("write capture: ") + g_strerror(errno));
  }
  char* document = nullptr;
  std::size_t documentSize = 0;
  FILE* out = open_memstream(&document, &documentSize);
  if (out == nullptr) fail(std::string("open_memstream: ") + g_strerror(errno));
  dissectCaptureFile(session, provider, data, ("/proc/self/fd/" + std::to_string(memory)).c_str(),
                     filter, out);
  std::fclose(out);
  close(memory);
  std::string framed;
  nimbrel::decode::appendLittleEndian(framed, documentSize, 4);
  framed.append(document, documentSize);
  std::free(document);
  writeAll(framed.data(), framed.size());
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The dissection library keeps its tables for the life of the process and frees none of them at
// exit; in the sanitizer build a leak report at every exit would say nothing about our code.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif
#endif

int main(int, char** argv) {
  const PrivateDataFolder& data = enterPrivateDataFolder();
  initialiseDissection(argv[0]);
  // A tshark run starts each file with a new session; so does this program for each packet. A
  // new session costs about 80 ms of processor time, nearly all of it the name tables read again:
  // here they hold only the entries the packet's capture file can show, written just before (see
  // private_data_folder.h), and a renewal costs under 2 ms.
  packet_provider_data provider;
  epan_t* session = nullptr;
  // An empty answer says the start-up, which takes seconds, is over.
  writeAll(std::string(4, '\0').data(), 4);
  Request request;
  while (readRequest(request)) {
    dfilter_t* filter = compiledFilter(request.filter);
    const std::vector<std::uint8_t> file =
        nimbrel::decode::PcapFileBytes(request.timestamp, request.packet.size(), request.packet);
    data.Prepare(file);
    if (session != nullptr) epan_free(session);
    session = epan_new(&provider, &kProviderFunctions);
    answer(session, provider, data, file, filter);
  }
  if (session != nullptr) epan_free(session);
  return 0;
}
