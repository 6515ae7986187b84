// The service's main job, whole process: trace datagrams over real UDP through both decode
// passes (the real tshark, the HTTP/2 rendering) into the private MariaDB.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "test/e2e/service_harness.h"
#include "test/e2e/trace_inputs.h"
#include "test/support/child_process.h"
#include "test/support/hpack_deflater.h"
#include "test/support/http2_peer.h"
#include "test/tools/tracegen/pcap_files.h"
#include "tools/tracegen/checksum.h"
#include "tools/tracegen/packets.h"
#include "tools/tracegen/samples.h"
#include "tools/tracegen/trace_datagram_builder.h"

namespace nimbrel::store {

void PrintTo(const TraceData& row, std::ostream* out) {
  *out << fmt::format(
      "{{id {} task {} imsi \"{}\" msisdn \"{}\" {} -> {} if {} msg {} dir {} length {} "
      "timestamp {} raw {} dec \"{}\"}}",
      row.ID, row.TaskID, row.Imsi, row.Msisdn, row.SrcAddr, row.DstAddr, row.IfType, row.MsgType,
      row.MsgDirect, row.Length, row.Timestamp, fmt::join(row.RawMsg, " "), row.DecMsg);
}

}  // namespace nimbrel::store

namespace nimbrel {
namespace {

using ::testing::AllOf;
using testing::Bytes;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kImsi;
using testing::ngapFile;
using ::testing::Not;
using testing::pfcpFile;
using testing::randomTaskId;
using testing::ServiceHarness;
using testing::ServiceOptions;
using ::testing::SizeIs;
using testing::TmpCaptures;
using testing::traceDatagram;
using testing::uniqueTime;
using namespace tracegen;

constexpr std::size_t kPcapHeaderBytes = 56;  // pcap global and record headers, cooked header

const std::string kRenderedHeaders =
    R"(":method":"POST",":scheme":"http",":authority":"udm1.example.net:8080",)"
    R"(":path":"/nudm-uecm/v1/imsi-208930000000001/registrations",)"
    R"("content-type":"application/json","3gpp-sbi-message-priority":"5",)";

Bytes tail(const Bytes& bytes, std::size_t from) {
  return from <= bytes.size() ? Bytes(bytes.begin() + from, bytes.end()) : Bytes();
}

std::string byteList(const Bytes& bytes) { return fmt::format("[{}]", fmt::join(bytes, " ")); }

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// A tshark first on the service's PATH that keeps a copy of each capture file it is given and
// its arguments, then runs the real dissector, so a test sees what every run was handed.
class RecordingTshark {
 public:
  struct Run {
    std::vector<std::string> arguments;
    Bytes packet;  // the capture file's packet, behind its 56 bytes of headers
  };

  RecordingTshark() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "runs");
    const std::string script = dir_ / "bin/tshark";
    std::ofstream(script) << fmt::format(
        "#!/bin/sh\n"
        "run={runs}/$(date +%s%N)-$$\n"
        "cp \"${{1#-r}}\" \"$run.pcap\"\n"
        "printf '%s\\n' \"$@\" > \"$run.args\"\n"
        "exec {real} \"$@\"\n",
        fmt::arg("runs", testing::shellQuote(dir_ / "runs")),
        fmt::arg("real", testing::shellQuote(findProgram("tshark"))));
    chmod(script.c_str(), 0755);
  }

  // The service's options with this tshark first on its PATH.
  ServiceOptions serviceOptions() const {
    const char* path = std::getenv("PATH");
    ServiceOptions options;
    options.environment = {"PATH=" + (dir_ / "bin") + ":" + (path ? path : "/usr/bin:/bin")};
    return options;
  }

  // The runs so far, oldest first.
  std::vector<Run> runs() const {
    std::vector<std::string> stems;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "runs")) {
      if (entry.path().extension() == ".args") stems.push_back(entry.path().stem().string());
    }
    std::sort(stems.begin(), stems.end());
    std::vector<Run> runs;
    for (const std::string& stem : stems) {
      Run run;
      std::ifstream arguments(dir_ / ("runs/" + stem + ".args"));
      for (std::string line; std::getline(arguments, line);) run.arguments.push_back(line);
      run.packet = tail(testing::readFile(dir_ / ("runs/" + stem + ".pcap")), kPcapHeaderBytes);
      runs.push_back(std::move(run));
    }
    return runs;
  }

 private:
  testing::TempDir dir_;
};

std::vector<std::string> tsharkArguments(const std::string& file, const std::string& filter) {
  return {"-r" + file, "-Y" + filter, "-T", "pdml"};
}

// The row the service should store for traceDatagram(...), without its id.
TraceData expectedRow(std::uint32_t task, std::uint8_t ifType, std::int64_t timestamp,
                      const Bytes& packet, const std::string& source,
                      const std::string& destination, std::uint8_t msgType = 0) {
  TraceData row;
  row.TaskID = task;
  row.Imsi = kImsi;
  row.SrcAddr = source;
  row.DstAddr = destination;
  row.IfType = ifType;
  row.MsgType = msgType;
  row.MsgDirect = static_cast<std::uint64_t>(timestamp) >> 56;
  row.Length = static_cast<std::int64_t>(packet.size());
  row.Timestamp = timestamp;
  row.RawMsg = packet;
  return row;
}

TraceData withoutId(TraceData row) {
  EXPECT_GT(row.ID, 0);
  row.ID = 0;
  return row;
}

// Waits for a row of every packet sent (by timestamp) and checks that each holds its packet's
// bytes and length.
void expectEveryPacketStored(ServiceHarness& service, std::uint32_t task,
                             const std::map<std::int64_t, Bytes>& sent) {
  const auto rows = service.WaitForRows(task, sent.size());
  ASSERT_THAT(rows, SizeIs(sent.size()));
  for (const TraceData& row : rows) {
    const auto packet = sent.find(row.Timestamp);
    ASSERT_NE(packet, sent.end()) << row.Timestamp;
    EXPECT_EQ(row.RawMsg, packet->second);
    EXPECT_EQ(row.Length, static_cast<std::int64_t>(packet->second.size()));
  }
}

class FlowE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::DatabaseOrSkip();
    if (!db_) GTEST_SKIP() << "no test database configured";
  }

  std::unique_ptr<ServiceHarness> start(ServiceOptions options = {}) {
    return ServiceHarness::Start(*db_, std::move(options));
  }

  std::optional<testing::TestDatabase> db_;
};

TEST_F(FlowE2eTest, NgapOverSctpIsDissectedTwiceAndStored) {
  RecordingTshark tshark;
  auto service = start(tshark.serviceOptions());
  ASSERT_NE(service, nullptr);
  const std::uint32_t task = randomTaskId();
  const std::int64_t timestamp = directedTimestamp(2, uniqueTime());
  TmpCaptures files({timestamp});
  const Bytes packet = buildSample(Sample::kNgap);
  const Bytes ngap = ngSetupRequest();

  service->Send(traceDatagram(task, 1, timestamp, packet, 3));
  const auto rows = service->WaitForRows(task, 1);
  ASSERT_THAT(rows, SizeIs(1));
  EXPECT_EQ(withoutId(rows[0]),
            expectedRow(task, 1, timestamp, packet, "10.10.2.1:38412", "10.10.2.2:38412", 3));

  const Bytes context = {'2', '0', '8', '9', '3', '0', '0', '0', '0',
                         '0', '0', '0', '0', '0', '1', 1,   3,   2};
  EXPECT_THAT(service->Messages("debug", "ext info "),
              ElementsAre("ext info " + byteList(context) + " 208930000000001 1 3 2"));
  EXPECT_THAT(service->Messages("debug", "info "),
              ElementsAre("info 10.10.2.1:38412 10.10.2.2:38412"));
  EXPECT_THAT(service->Messages("debug", "dat len "), ElementsAre("dat len 44 60"));
  EXPECT_THAT(service->Messages("debug", "dataInfo "), ElementsAre("dataInfo " + byteList(ngap)));

  // First the whole carried packet, which the dissector reads as NGAP; then the NGAP message
  // alone in a file that still declares IPv4, which it cannot read as NGAP.
  const auto outputs = service->Messages("debug", "combined out:");
  ASSERT_THAT(outputs, SizeIs(2));
  EXPECT_THAT(outputs[0], HasSubstr("<proto name=\"ngap\""));
  EXPECT_THAT(outputs[1], AllOf(HasSubstr("</pdml>"), Not(HasSubstr("<proto name=\"ngap\""))));
  const auto runs = tshark.runs();
  ASSERT_THAT(runs, SizeIs(2));
  EXPECT_EQ(runs[0].arguments, tsharkArguments(ngapFile(timestamp), "ngap"));
  EXPECT_EQ(runs[0].packet, packet);
  EXPECT_EQ(runs[1].arguments, tsharkArguments(ngapFile(timestamp), "ngap"));
  EXPECT_EQ(runs[1].packet, ngap);

  // The file left in /tmp is the second pass's: RawMsg from offset 48.
  const Bytes left = testing::readFile(ngapFile(timestamp));
  ASSERT_EQ(left.size(), kPcapHeaderBytes + ngap.size());
  EXPECT_EQ(tail(left, kPcapHeaderBytes), tail(rows[0].RawMsg, 48));
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
}

TEST_F(FlowE2eTest, SctpWithAnotherPayloadProtocolIsDecodedOnlyByInterfaceType) {
  RecordingTshark tshark;
  auto service = start(tshark.serviceOptions());
  ASSERT_NE(service, nullptr);
  const std::uint32_t task = randomTaskId();
  const std::int64_t timestamp = uniqueTime();
  TmpCaptures files({timestamp});
  const Bytes ngap = ngSetupRequest();
  const Bytes packet = sctpDataPacket({{10, 20, 0, 1}, {10, 20, 0, 2}, 38412, 38412}, 46, ngap);

  service->Send(traceDatagram(task, 1, timestamp, packet));
  const auto rows = service->WaitForRows(task, 1);
  ASSERT_THAT(rows, SizeIs(1));
  EXPECT_EQ(withoutId(rows[0]),
            expectedRow(task, 1, timestamp, packet, "10.20.0.1:38412", "10.20.0.2:38412"));

  EXPECT_THAT(service->Messages("debug", "dat len "), ElementsAre("dat len 44 46"));
  EXPECT_THAT(service->Messages("debug", "dataInfo "), IsEmpty());
  // No first decode; the second pass, by interface type 1, hands over the user data alone.
  const auto runs = tshark.runs();
  ASSERT_THAT(runs, SizeIs(1));
  EXPECT_EQ(runs[0].arguments, tsharkArguments(ngapFile(timestamp), "ngap"));
  EXPECT_EQ(runs[0].packet, ngap);
  EXPECT_THAT(service->Messages("debug", "combined out:"), SizeIs(1));
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
}

TEST_F(FlowE2eTest, Http2HeaderBlockIsRenderedByBothPasses) {
  auto service = start();
  ASSERT_NE(service, nullptr);
  const std::string payload = sampleDataPayload();
  const std::size_t blockLength = sampleHeaderBlock().size();

  struct Case {
    Sample sample;
    std::string rendered;  // the message of the rendering line
  };
  const Case cases[] = {
      {Sample::kHttp2, "headers: " + kRenderedHeaders},
      {Sample::kHttp2Data, "encode: " + kRenderedHeaders + " \"content\":" + payload + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sampleName(c.sample)));
    const std::uint32_t task = randomTaskId();
    const std::int64_t timestamp = uniqueTime();
    const Bytes packet = buildSample(c.sample);
    service->Send(traceDatagram(task, 0, timestamp, packet));
    const auto rows = service->WaitForRows(task, 1);
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_EQ(withoutId(rows[0]),
              expectedRow(task, 0, timestamp, packet, "10.10.8.1:41000", "10.10.8.2:8080"));
    // Only the first pass logs the lengths it read: T, P = T - 52 and L.
    EXPECT_THAT(
        service->Messages("debug", fmt::format("HTTP {} ", packet.size())),
        ElementsAre(fmt::format("HTTP {} {} {}", packet.size(), packet.size() - 52, blockLength)));
    EXPECT_THAT(service->Messages("debug", c.rendered), ElementsAre(c.rendered, c.rendered));
  }
  // Both passes log the DATA frame's length; the datagram without one logs no such line.
  EXPECT_THAT(service->Messages("debug", "HTTP datlen"),
              ElementsAre(fmt::format("HTTP datlen {}", payload.size()),
                          fmt::format("HTTP datlen {}", payload.size())));
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
}

// Messages of real connections, each direction encoded by one HPACK encoder as peers do: most
// header blocks refer to table entries of the blocks before them, which the trace of a single
// message does not carry. Every message is stored all the same, byte for byte.
TEST_F(FlowE2eTest, Http2MessagesOfRealConnectionsAreAllStored) {
  auto service = start();
  ASSERT_NE(service, nullptr);
  constexpr int kConnections = 2;
  constexpr int kExchanges = 12;
  const std::uint32_t task = randomTaskId();
  std::map<std::int64_t, Bytes> sent;  // by timestamp
  std::vector<std::string> paths;
  for (int c = 0; c < kConnections; ++c) {
    testing::HpackDeflater requests;
    testing::HpackDeflater responses;
    const Endpoints client{{10, 40, 0, 1},
                           {10, 40, 1, static_cast<std::uint8_t>(c)},
                           static_cast<std::uint16_t>(42000 + c),
                           8080};
    const Endpoints server{client.destination, client.source, client.destinationPort,
                           client.sourcePort};
    const std::string authority = fmt::format("udm{}.example.net:8080", c);
    for (int e = 0; e < kExchanges; ++e) {
      const std::string supi = fmt::format("imsi-2089300000{:05}", c * 100 + e);
      paths.push_back(fmt::format("/nudm-uecm/v1/{}/registrations/amf-3gpp-access", supi));
      const std::string correlation = "imsi-" + supi.substr(5);
      const std::string location = "http://" + authority + paths.back();
      const std::uint32_t stream = 2 * static_cast<std::uint32_t>(e) + 1;
      const testing::HpackDeflater::Field request[] = {
          {":method", "PUT"},
          {":scheme", "http"},
          {":authority", authority},
          {":path", paths.back()},
          {"content-type", "application/json"},
          {"user-agent", "AMF"},
          {"3gpp-sbi-correlation-info", correlation},
          {"3gpp-sbi-message-priority", "5"},
      };
      const testing::HpackDeflater::Field response[] = {
          {":status", "201"},
          {"content-type", "application/json"},
          {"location", location},
          {"server", "UDM"},
      };
      const std::string body = fmt::format(R"({{"amfInstanceId":"amf-{}","guami":{}}})", c, e);
      for (const auto& [direction, block] : {std::pair{client, requests.deflate(request)},
                                             std::pair{server, responses.deflate(response)}}) {
        Bytes frames = http2Frame(kHttp2Headers, kHttp2EndHeaders, stream, block);
        const Bytes data =
            http2Frame(kHttp2Data, kHttp2EndStream, stream,
                       {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
        frames.insert(frames.end(), data.begin(), data.end());
        const Bytes packet = tcpPacket(direction, frames);
        const std::int64_t timestamp = uniqueTime();
        sent.emplace(timestamp, packet);
        service->Send(traceDatagram(task, 0, timestamp, packet));
      }
    }
  }

  expectEveryPacketStored(*service, task, sent);
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
  // Both passes render every message: the path of each request, whose name is in the static
  // table, on two lines; and most lines count fields of earlier blocks.
  const auto lines = service->Messages("debug", "encode:");
  EXPECT_THAT(lines, SizeIs(2 * sent.size()));
  for (const std::string& path : paths) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.find(R"(":path":")" + path + R"(",)") !=
                                     std::string::npos;
                            }),
              2)
        << path;
  }
  const auto unresolved = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(R"( "unresolved":)") != std::string::npos;
  });
  EXPECT_EQ(unresolved, static_cast<std::ptrdiff_t>(2 * sent.size() - 4 * kConnections));
}

// The same messages with a table per connection and direction, received in order by one pool
// worker: each stored, and each line rendered completely by both passes.
TEST_F(FlowE2eTest, Http2MessagesOfRealConnectionsRenderCompletelyOnConnectionTables) {
  ServiceOptions options;
  options.sections = "intake:\n  workers: 1\nhttp2:\n  connectionTables: true\n";
  auto service = start(options);
  ASSERT_NE(service, nullptr);
  constexpr int kConnections = 3;
  constexpr int kExchanges = 15;
  const std::uint32_t task = randomTaskId();
  std::map<std::int64_t, Bytes> sent;    // by timestamp
  std::vector<std::string> expected;     // every message's line
  std::deque<testing::Http2Peer> peers;  // the encoders stay where they are made
  for (int c = 0; c < kConnections; ++c) {
    const Endpoints client{{10, 41, 0, 1},
                           {10, 41, 1, static_cast<std::uint8_t>(c)},
                           static_cast<std::uint16_t>(43000 + c),
                           8080};
    peers.emplace_back(client, 5000u * static_cast<std::uint32_t>(c + 1));
    peers.emplace_back(
        Endpoints{client.destination, client.source, client.destinationPort, client.sourcePort},
        0xFFFFFF00u);
  }
  for (int e = 0; e < kExchanges; ++e) {
    for (int c = 0; c < kConnections; ++c) {
      const std::string authority = fmt::format("udm{}.example.net:8080", c);
      const std::string supi = fmt::format("imsi-2089300001{:05}", c * 100 + e);
      const std::string path = fmt::format("/nudm-uecm/v1/{}/registrations/amf-3gpp-access", supi);
      const std::string location = "http://" + authority + path;
      const testing::Http2Peer::Field request[] = {
          {":method", "PUT"},
          {":scheme", "http"},
          {":authority", authority},
          {":path", path},
          {"content-type", "application/json"},
          {"user-agent", "AMF"},
          {"3gpp-sbi-correlation-info", supi},
          {"3gpp-sbi-message-priority", "5"},
      };
      const testing::Http2Peer::Field response[] = {
          {":status", "201"},
          {"content-type", "application/json"},
          {"location", location},
          {"server", "UDM"},
      };
      const std::string body = fmt::format(R"({{"amfInstanceId":"amf-{}","guami":{}}})", c, e);
      const std::uint32_t stream = 2 * static_cast<std::uint32_t>(e) + 1;
      for (const auto& [peer, fields] :
           {std::pair{&peers[2 * c], std::span<const testing::Http2Peer::Field>(request)},
            std::pair{&peers[2 * c + 1], std::span<const testing::Http2Peer::Field>(response)}}) {
        std::string line = "encode: ";
        for (const auto& field : fields)
          line += fmt::format(R"("{}":"{}",)", field.name, field.value);
        expected.push_back(line + " \"content\":" + body + "\n");
        const Bytes packet = peer->message(stream, fields, body);
        const std::int64_t timestamp = uniqueTime();
        sent.emplace(timestamp, packet);
        service->Send(traceDatagram(task, 0, timestamp, packet));
      }
    }
  }

  expectEveryPacketStored(*service, task, sent);
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
  // Both passes log each message's line, with every field: none is left unresolved.
  const auto lines = service->Messages("debug", "encode:");
  EXPECT_THAT(lines, SizeIs(2 * sent.size()));
  for (const std::string& line : expected) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2) << line;
  }
}

// The same flow through a pool of workers: each trace stored once, with the same lines.
TEST_F(FlowE2eTest, Http2TracesThroughAWorkerPoolAreEachStoredOnce) {
  ServiceOptions options;
  options.sections = "intake:\n  workers: 3\n  queue: 1000\n";
  auto service = start(options);
  ASSERT_NE(service, nullptr);
  const std::uint32_t task = randomTaskId();
  const Bytes packet = buildSample(Sample::kHttp2);
  std::vector<std::int64_t> sent;
  for (int i = 0; i < 40; ++i) {
    sent.push_back(uniqueTime());
    service->Send(traceDatagram(task, 0, sent.back(), packet));
  }
  const auto rows = service->WaitForRows(task, sent.size());
  ASSERT_THAT(rows, SizeIs(sent.size()));
  std::vector<std::int64_t> stored;
  for (const TraceData& row : rows) {
    EXPECT_EQ(withoutId(row),
              expectedRow(task, 0, row.Timestamp, packet, "10.10.8.1:41000", "10.10.8.2:8080"));
    stored.push_back(row.Timestamp);
  }
  std::sort(sent.begin(), sent.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, sent);

  EXPECT_THAT(service->Messages("info", "intake: "),
              ElementsAre("intake: 3 workers, a queue of 1000 datagrams"));
  const std::string rendered = "headers: " + kRenderedHeaders;
  EXPECT_THAT(service->Messages("debug", rendered), SizeIs(2 * sent.size()));
  EXPECT_THAT(service->Messages("debug", "ext info "), SizeIs(sent.size()));
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
}

TEST_F(FlowE2eTest, PfcpOverUdpIsDissectedTwiceAndStored) {
  RecordingTshark tshark;
  auto service = start(tshark.serviceOptions());
  ASSERT_NE(service, nullptr);
  const std::uint32_t task = randomTaskId();
  const std::int64_t timestamp = uniqueTime();
  TmpCaptures files({timestamp});
  const Bytes packet = buildSample(Sample::kPfcp);

  service->Send(traceDatagram(task, 4, timestamp, packet));
  const auto rows = service->WaitForRows(task, 1);
  ASSERT_THAT(rows, SizeIs(1));
  EXPECT_EQ(withoutId(rows[0]),
            expectedRow(task, 4, timestamp, packet, "10.10.4.1:8805", "10.10.4.2:8805"));

  const auto outputs = service->Messages("debug", "combined out:");
  ASSERT_THAT(outputs, SizeIs(2));
  EXPECT_THAT(outputs[0], HasSubstr("<proto name=\"pfcp\""));
  const auto runs = tshark.runs();
  ASSERT_THAT(runs, SizeIs(2));
  EXPECT_EQ(runs[0].arguments, tsharkArguments(pfcpFile(timestamp), "pfcp"));
  EXPECT_EQ(runs[0].packet, packet);
  EXPECT_EQ(runs[1].arguments, tsharkArguments(pfcpFile(timestamp), "pfcp"));
  EXPECT_EQ(runs[1].packet, pfcpHeartbeatRequest());
  EXPECT_EQ(tail(testing::readFile(pfcpFile(timestamp)), kPcapHeaderBytes), tail(packet, 28));
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
}

TEST_F(FlowE2eTest, HeaderBlockThatDoesNotDecodeIsNotStored) {
  auto service = start();
  ASSERT_NE(service, nullptr);
  const Bytes blocks[] = {
      {0x80},                  // indexed field with index 0
      {0x04, 0x10, 'a', 'b'},  // :path literal cut inside its value
      {0xFF, 0x3F},            // index 190: beyond what any 4096-byte table holds
  };
  std::vector<std::uint32_t> tasks;
  for (const Bytes& block : blocks) {
    const Bytes packet = tcpPacket({{10, 10, 8, 1}, {10, 10, 8, 2}, 41000, 8080},
                                   http2Frame(kHttp2Headers, 0x5, 1, block));
    tasks.push_back(randomTaskId());
    service->Send(traceDatagram(tasks.back(), 0, uniqueTime(), packet));
  }
  ASSERT_TRUE(service->WaitForLog("error", "Decode message error", std::size(blocks)));
  EXPECT_THAT(service->Messages("error", ""), Each(std::string("Decode message error")));
  for (std::uint32_t task : tasks) EXPECT_THAT(service->Rows(task), IsEmpty());
  EXPECT_THAT(service->Messages("debug", "headers:"), IsEmpty());
}

TEST_F(FlowE2eTest, OtherIpProtocolGoesOnlyToTheDecoderOfItsInterfaceType) {
  RecordingTshark tshark;
  auto service = start(tshark.serviceOptions());
  ASSERT_NE(service, nullptr);
  const std::uint32_t task = randomTaskId();
  const std::int64_t timestamp = uniqueTime();
  TmpCaptures files({timestamp});
  // An ICMP echo request (IPv4 protocol 1) with interface type 4 (PFCP).
  Bytes icmp = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
  for (int i = 0; i < 32; ++i) icmp.push_back(static_cast<std::uint8_t>('a' + i % 26));
  const std::uint16_t checksum = finishChecksum(onesComplementSum(icmp));
  icmp[2] = static_cast<std::uint8_t>(checksum >> 8);
  icmp[3] = static_cast<std::uint8_t>(checksum);
  const Bytes packet = ipv4Packet(1, {{10, 30, 0, 1}, {10, 30, 0, 2}, 0, 0}, icmp);

  service->Send(traceDatagram(task, 4, timestamp, packet));
  const auto rows = service->WaitForRows(task, 1);
  ASSERT_THAT(rows, SizeIs(1));
  // The first 4 bytes after the IPv4 header are read as the ports.
  EXPECT_EQ(withoutId(rows[0]), expectedRow(task, 4, timestamp, packet, "10.30.0.1:2048",
                                            fmt::format("10.30.0.2:{}", checksum)));

  const auto runs = tshark.runs();
  ASSERT_THAT(runs, SizeIs(1));
  EXPECT_EQ(runs[0].arguments, tsharkArguments(pfcpFile(timestamp), "pfcp"));
  EXPECT_EQ(runs[0].packet, tail(packet, 28));
  EXPECT_THAT(service->Messages("debug", "combined out:"), SizeIs(1));
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
}

// dissector.mode: resident, with nimbrel-dissector from the build first on the service's PATH
// and no tshark anywhere: both passes of an NGAP and a PFCP message are dissected, no capture
// file is written, and the rows are stored as in spawn mode. At level info nothing is dissected.
TEST_F(FlowE2eTest, ResidentDissectorsPrintBothPassesWithoutCaptureFiles) {
  for (const std::string level : {"debug", "info"}) {
    SCOPED_TRACE(level);
    ServiceOptions options;
    options.level = level;
    options.environment = {"PATH=" + testing::BinaryDir() + "/lib/decode/dissect/helper"};
    options.sections = "dissector:\n  mode: resident\n  timeout: 60\n";
    auto service = start(options);
    ASSERT_NE(service, nullptr);
    const std::uint32_t task = randomTaskId();
    const std::int64_t ngapTime = uniqueTime();
    const std::int64_t pfcpTime = uniqueTime();
    TmpCaptures files({ngapTime, pfcpTime});
    service->Send(traceDatagram(task, 1, ngapTime, buildSample(Sample::kNgap)));
    service->Send(traceDatagram(task, 4, pfcpTime, buildSample(Sample::kPfcp)));
    EXPECT_THAT(service->WaitForRows(task, 2), SizeIs(2));

    const auto outputs = service->Messages("debug", "combined out:");
    if (level == "debug") {
      ASSERT_THAT(outputs, SizeIs(4));
      const auto ngapOutputs = std::count_if(outputs.begin(), outputs.end(), [](const auto& out) {
        return out.find("<proto name=\"ngap\"") != std::string::npos;
      });
      const auto pfcpOutputs = std::count_if(outputs.begin(), outputs.end(), [](const auto& out) {
        return out.find("<proto name=\"pfcp\"") != std::string::npos;
      });
      // The whole packets read as NGAP and PFCP; the messages alone, declared IPv4, do not.
      EXPECT_EQ(ngapOutputs, 1);
      EXPECT_EQ(pfcpOutputs, 1);
      for (const std::string& out : outputs) EXPECT_THAT(out, HasSubstr("capture_file=\"\""));
    } else {
      EXPECT_THAT(outputs, IsEmpty());
    }
    EXPECT_FALSE(std::filesystem::exists(ngapFile(ngapTime)));
    EXPECT_FALSE(std::filesystem::exists(pfcpFile(pfcpTime)));
    EXPECT_THAT(service->Messages("error", ""), IsEmpty());
  }
}

// At level info, as packaged, with dissector.mode spawn: the dissector's output would not be
// written, so no tshark starts and no capture file is written, and a quick stream of NGAP and
// PFCP traces is stored as HTTP/2 traces are. Before, each of them cost two tshark runs.
TEST_F(FlowE2eTest, AtLevelInfoNgapAndPfcpAreStoredWithoutAnyDissectorRun) {
  RecordingTshark tshark;
  ServiceOptions options = tshark.serviceOptions();
  options.level = "info";
  auto service = start(options);
  ASSERT_NE(service, nullptr);
  constexpr std::size_t kEach = 40;
  const std::uint32_t task = randomTaskId();
  std::vector<std::int64_t> timestamps;
  for (std::size_t i = 0; i < kEach; ++i) {
    timestamps.push_back(uniqueTime());
    service->Send(traceDatagram(task, 1, timestamps.back(), buildSample(Sample::kNgap)));
    timestamps.push_back(uniqueTime());
    service->Send(traceDatagram(task, 4, timestamps.back(), buildSample(Sample::kPfcp)));
  }
  TmpCaptures files(timestamps);
  EXPECT_THAT(service->WaitForRows(task, 2 * kEach), SizeIs(2 * kEach));
  EXPECT_THAT(tshark.runs(), IsEmpty());
  for (std::int64_t timestamp : timestamps) {
    EXPECT_FALSE(std::filesystem::exists(ngapFile(timestamp)));
    EXPECT_FALSE(std::filesystem::exists(pfcpFile(timestamp)));
  }
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
}

TEST_F(FlowE2eTest, FailedInsertIsLoggedAndTheNextDatagramIsStored) {
  if (db_->dir.empty()) GTEST_SKIP() << "no root access to the test database";
  // Renaming the table would disturb tests running beside this one: use a database of its own.
  testing::ScratchDatabase scratch(*db_);
  ServiceOptions options;
  options.database = scratch.name();
  auto service = start(options);
  ASSERT_NE(service, nullptr);
  const Bytes packet = buildSample(Sample::kHttp2);

  ASSERT_FALSE(scratch.Execute(
      fmt::format("RENAME TABLE `{0}`.trace_data TO `{0}`.trace_away", scratch.name())));
  const std::uint32_t lost = randomTaskId();
  service->Send(traceDatagram(lost, 0, uniqueTime(), packet));
  ASSERT_TRUE(service->WaitForLog("error", "", 2));
  const std::string cause =
      fmt::format("Error 1146 (42S02): Table '{}.trace_data' doesn't exist", scratch.name());
  const auto errors = service->Messages("error", "");
  ASSERT_THAT(errors, SizeIs(2));
  EXPECT_EQ(errors[0], "Failed to insert table trace_data: " + cause);
  EXPECT_THAT(errors[1], AllOf(HasSubstr(cause), Not(HasSubstr("Failed to insert table"))));

  ASSERT_FALSE(scratch.Execute(
      fmt::format("RENAME TABLE `{0}`.trace_away TO `{0}`.trace_data", scratch.name())));
  const std::uint32_t stored = randomTaskId();
  service->Send(traceDatagram(stored, 0, uniqueTime(), packet));
  EXPECT_THAT(service->WaitForRows(stored, 1), SizeIs(1));
  EXPECT_THAT(service->Rows(lost), IsEmpty());
  EXPECT_THAT(service->Messages("error", ""), SizeIs(2));
}

TEST_F(FlowE2eTest, BadDatagramsAreDroppedAndTheServiceGoesOn) {
  auto service = start();
  ASSERT_NE(service, nullptr);
  const std::uint32_t bad = randomTaskId();
  const Bytes valid = traceDatagram(bad, 0, uniqueTime(), buildSample(Sample::kHttp2));

  std::vector<Bytes> datagrams;
  Bytes noExtension = valid;
  noExtension[0] = 0x30;  // version 1, protocol type 1, E clear
  datagrams.push_back(noExtension);
  Bytes otherExtension = valid;
  otherExtension[11] = 0x85;  // a PDU session container, not the trace extension header
  datagrams.push_back(otherExtension);
  for (std::size_t length : {0, 1, 8, 12, 30, 43, 44, 60, 71, 91, 98}) {
    datagrams.emplace_back(valid.begin(), valid.begin() + std::min(length, valid.size()));
  }
  // Random bytes; with the trace extension type kept away from byte 11 no record can be made.
  std::mt19937 random(20261215);
  for (int i = 0; i < 200; ++i) {
    Bytes noise(random() % 2049);
    for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
    if (noise.size() > 11 && noise[11] == 0xFE) noise[11] = 0xFD;
    datagrams.push_back(noise);
  }
  // Framed datagrams whose carried bytes are noise, with lengths pointing anywhere.
  for (int i = 0; i < 100; ++i) {
    Bytes noise(random() % 2005);
    for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
    if (noise.size() > 9) noise[9] = (i % 2) ? 6 : 1;  // TCP or ICMP: no dissector runs
    datagrams.push_back(traceDatagram(randomTaskId(), i % 3 == 0 ? 9 : 0, uniqueTime(), noise));
  }
  for (const Bytes& datagram : datagrams) service->Send(datagram);
  // Let the burst drain before the datagram that must arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::uint32_t after = randomTaskId();
  service->Send(traceDatagram(after, 0, uniqueTime(), buildSample(Sample::kHttp2)));
  EXPECT_THAT(service->WaitForRows(after, 1), SizeIs(1));
  EXPECT_THAT(service->Rows(bad), IsEmpty());
  EXPECT_TRUE(service->Running());
}

// Real captures replayed by tracegen: one row per packet, holding the captured IPv4 packet.
TEST_F(FlowE2eTest, ReplayedPfcpCapturesAreStoredPacketForPacket) {
  auto service = start();
  ASSERT_NE(service, nullptr);
  std::vector<std::string> captures;
  for (const auto& entry :
       std::filesystem::directory_iterator(testing::SourceDir() + "/test/data/pfcp")) {
    if (entry.path().extension() == ".pcap") captures.push_back(entry.path().string());
  }
  std::sort(captures.begin(), captures.end());
  ASSERT_THAT(captures, Not(IsEmpty()));
  const std::uint32_t task = randomTaskId();
  const std::int64_t first = uniqueTime();
  std::vector<std::int64_t> timestamps;
  std::string command =
      fmt::format("{} --to {} --teid {} --imsi {} --timestamp {} --increment-timestamp --quiet",
                  testing::shellQuote(testing::BinaryDir() + "/tools/tracegen/tracegen"),
                  service->address(), task, kImsi, first);
  for (const std::string& capture : captures) {
    command += " --pcap " + testing::shellQuote(capture);
    timestamps.push_back(first + static_cast<std::int64_t>(timestamps.size()));
  }
  TmpCaptures files(timestamps);
  const testing::CommandResult run = testing::runCommand(command);
  ASSERT_EQ(run.status, 0) << run.output;

  const auto rows = service->WaitForRows(task, captures.size());
  ASSERT_THAT(rows, SizeIs(captures.size()));
  for (const TraceData& row : rows) {
    const std::int64_t index = row.Timestamp - first;
    ASSERT_TRUE(index >= 0 && index < static_cast<std::int64_t>(captures.size())) << row.Timestamp;
    SCOPED_TRACE(captures[index]);
    // The captured packet is everything after the file's 24 + 16 bytes of pcap headers and the
    // record's 16-byte cooked header; every capture goes from 10.4.8.80 to 10.4.8.140.
    const Bytes captured = tail(testing::readFile(captures[index]), kPcapHeaderBytes);
    EXPECT_EQ(withoutId(row),
              expectedRow(task, 4, row.Timestamp, captured, "10.4.8.80:8805", "10.4.8.140:8805"));
  }
  EXPECT_THAT(service->Messages("debug", "combined out:"), SizeIs(2 * captures.size()));
  EXPECT_THAT(service->Messages("error", ""), IsEmpty());
}

}  // namespace
}  // namespace nimbrel
