// The trace browser's decoding and export against their baselines, same run:
//   NGAP/PFCP decoded on demand (resident dissector and the tree) against a tshark run on the
//   same packet's capture file;
//   an HTTP/2 message's fields on a table rebuilt from 1,000 earlier messages of its connection
//   against the same message on a fresh table;
//   pcapng export of 100,000 records against copying their bytes alone.
// Usage: PATH=build/lib/decode/dissect/helper:$PATH bench_web_decode [ROUNDS]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/decode/dissect/pcap_writer.h"
#include "lib/decode/dissect/resident_dissector.h"
#include "lib/decode/hpack/http2_render.h"
#include "test/support/http2_peer.h"
#include "tools/tracegen/capture_reader.h"
#include "web/api/http2_rebuild.h"
#include "web/api/message_kind.h"
#include "web/api/pcapng_writer.h"
#include "web/api/pdml_tree.h"

namespace {

using namespace nimbrel;
using Clock = std::chrono::steady_clock;

// Three comparisons run in turn: export, header rebuilding and dissection. Each timed piece of
// work goes through millis, which calls it once and returns wall-clock milliseconds, so waiting
// for another process counts too. Each comparison times the work and its baseline in the same
// rounds and prints figures from their medians. Export and dissection use packets read from one
// capture, while rebuilding makes its own HTTP/2 messages.
template <typename F>
double millis(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy, so the caller's times keep their order. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<TraceData> capturePackets() {
  std::vector<TraceData> records;
  auto reader = tracegen::CaptureReader::Open(std::string(NIMBREL_SOURCE_DIR) +
                                              "/test/data/5gc/free5gc-registration.pcap");
  // An unreadable capture gives an empty list, which main turns into an error exit.
  if (!reader) return records;
  std::vector<std::uint8_t> packet;
  std::int64_t timestamp = 1714557600000000;
  while ((*reader)->Next(packet)) {
    TraceData record;
    record.TaskID = 7;
    record.Imsi = "208930000000001";
    record.RawMsg = packet;
    record.Length = static_cast<std::int64_t>(packet.size());
    record.Timestamp = timestamp++;
    records.push_back(std::move(record));
  }
  return records;
}

void dissected(const std::vector<TraceData>& records, int rounds) {
  decode::ResidentDissectors dissectors(decode::kResidentDissectorProgram, 1,
                                        std::chrono::seconds(30));
  for (const char* filter : {"ngap", "pfcp"}) {
    const web::Protocol protocol = filter[0] == 'n' ? web::Protocol::kNgap : web::Protocol::kPfcp;
    const auto found = std::find_if(records.begin(), records.end(), [&](const auto& r) {
      return web::protocolOf(r.RawMsg) == protocol;
    });
    const TraceData& record = *found;
    (void)dissectors.Document(filter, record.Timestamp, record.RawMsg);  // the process starts
    std::vector<double> resident, tshark;
    const std::string file = fmt::format("/tmp/nimbrel-web-bench-{}.pcap", filter);
    const std::vector<std::uint8_t> bytes =
        decode::PcapFileBytes(record.Timestamp, record.RawMsg.size(), record.RawMsg);
    // The temporary stream is closed at the end of this statement, so the file is written out
    // before tshark opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const std::string command =
        fmt::format("tshark -r {} -Y {} -T pdml >/dev/null 2>&1", file, filter);
    for (int round = 0; round < rounds; ++round) {
      // std::system waits for the command, so the time covers the shell as well as tshark's start
      // and whole run.
      tshark.push_back(millis([&] { (void)std::system(command.c_str()); }));
      // Ten resident calls follow each tshark run: 3 rounds give 3 tshark times and 30 resident
      // ones.
      for (int i = 0; i < 10; ++i) {
        resident.push_back(millis([&] {
          Checked<std::string> document =
              dissectors.Document(filter, record.Timestamp, record.RawMsg);
          if (document) (void)web::PdmlTree(*document);
        }));
      }
    }
    std::remove(file.c_str());
    fmt::print(
        "{} decoded on demand: {:.1f} ms median (resident dissector and tree), a tshark run "
        "{:.1f} ms median: 1/{:.0f} (goal 1/100)\n",
        filter, median(resident), median(tshark), median(tshark) / median(resident));
  }
}

void rebuilt(int rounds) {
  // One peer encodes all the messages, so later header blocks can refer to table entries from
  // earlier ones.
  testing::Http2Peer client({{10, 0, 0, 1}, {10, 0, 0, 2}, 40000, 29504}, 1);
  std::vector<TraceData> earlier;
  std::vector<std::string> paths;
  // Indices 0 to 1000 make 1,001 messages, the last being the one to decode. Paths repeat after
  // 50, so message 1000 has the path of message 0.
  for (int i = 0; i <= 1000; ++i)
    paths.push_back(fmt::format("/nudm-sdm/v2/imsi-2089300{:08d}/sm-data", i % 50));
  for (int i = 0; i <= 1000; ++i) {
    const std::vector<testing::Http2Peer::Field> fields = {{":method", "GET"},
                                                           {":path", paths[i]},
                                                           {":scheme", "http"},
                                                           {"accept", "application/json"}};
    TraceData record;
    // Streams opened by a client have odd numbers: 1, 3, 5, up to 2001 for the last message.
    record.RawMsg = client.message(static_cast<std::uint32_t>(2 * i + 1), fields, "{\"a\":1}");
    earlier.push_back(std::move(record));
  }
  const TraceData last = earlier.back();
  earlier.pop_back();
  std::vector<double> connection, fresh;
  std::size_t complete = 0;
  for (int round = 0; round < rounds * 10; ++round) {
    // The comparison adds 1 for a run that left nothing unresolved; if all runs do, 3 rounds print
    // 30/30.
    connection.push_back(millis(
        [&] { complete += web::RebuildHeaderFields(earlier, last).headers.unresolved == 0; }));
    fresh.push_back(millis([&] { (void)web::RebuildHeaderFields({}, last); }));
  }
  fmt::print(
      "HTTP/2 fields on a table rebuilt from 1000 earlier messages: {:.2f} ms median "
      "(goal 20 ms, the database read not counted), complete {}/{}; on a fresh table "
      "{:.4f} ms\n",
      median(connection), complete, connection.size(), median(fresh));
}

void exported(const std::vector<TraceData>& packets, int rounds) {
  std::vector<TraceData> records;
  // Repeats the capture until there are 100,000 records. The index is taken modulo the number of
  // packets, so there must be at least one; main checks this.
  for (std::size_t i = 0; records.size() < 100000; ++i)
    records.push_back(packets[i % packets.size()]);
  std::vector<double> writer, copy;
  for (int round = 0; round < rounds; ++round) {
    writer.push_back(millis([&] {
      web::PcapngWriter out(web::TimestampUnit::kMicros);
      for (const auto& r : records) out.add(r);
      // Reading the result keeps the work from being optimised away, and an empty export aborts
      // the run.
      if (out.bytes().empty()) std::abort();
    }));
    copy.push_back(millis([&] {
      std::string out;
      for (const auto& r : records) out.append(r.RawMsg.begin(), r.RawMsg.end());
      if (out.empty()) std::abort();
    }));
  }
  // The medians are milliseconds per 100,000 records, so 500 ms gives 1e5 / 500 * 1000 = 200,000
  // packets/s.
  fmt::print(
      "pcapng export: {:.0f} packets/s (goal 100000), copying the bytes alone {:.0f} "
      "packets/s: {:.1f}x its time\n",
      1e5 / median(writer) * 1000, 1e5 / median(copy) * 1000, median(writer) / median(copy));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number; the floor of 1 means median has at least one time
  // to work on.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::vector<TraceData> packets = capturePackets();
  if (packets.empty()) {
    fmt::print(stderr, "the capture in test/data/5gc could not be read\n");
    return 1;
  }
  exported(packets, rounds);
  rebuilt(rounds);
  dissected(packets, rounds);
  return 0;
}
