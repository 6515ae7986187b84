// The running trace browser against the private MariaDB filled by the running service: datagrams
// sent by tracegen from a real 5G core capture, and HTTP/2 messages of one connection with hostile
// values. Answers are checked against the table, tshark and what the HTTP/2 sender encoded.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/decode/dissect/pcap_writer.h"
#include "test/e2e/service_harness.h"
#include "test/e2e/trace_inputs.h"
#include "test/support/http2_peer.h"
#include "test/support/http_get.h"
#include "test/tools/tracegen/pcap_files.h"
#include "test/web/web_process.h"
#include "tools/tracegen/trace_datagram_builder.h"
#include "web/api/message_kind.h"
#include "web/api/pdml_tree.h"
#include "web/api/record_json.h"

namespace nimbrel::testing {
namespace {

using nlohmann::json;

// The hostile values mix markup, quotes and an ampersand, so a missing escape in SQL, JSON or the
// page would change them or run the script that sets window.pwned.
constexpr std::string_view kHostileImsi = "<b>'\"&x</b>";
constexpr std::string_view kHostilePath = "/x<img src=x onerror=window.pwned=1>";
constexpr std::string_view kHostileAgent = "</script><script>window.pwned=2</script>\"'";
constexpr std::size_t kHttp2Messages = 6;

std::string capturePath() { return SourceDir() + "/test/data/5gc/free5gc-registration.pcap"; }

// What the suite shares: the service's rows, the sent HTTP/2 fields and the running browser.
struct Suite {
  TestDatabase db;
  std::unique_ptr<ServiceHarness> service;
  std::uint32_t captureTask = 0, http2Task = 0;
  std::vector<TraceData> captureRows;  // by id
  // A deque because appending leaves its existing strings in place: the paths in sentFields are
  // passed as views of these strings, and a growing vector could move them.
  std::deque<std::string> texts;
  std::vector<std::vector<Http2Peer::Field>> sentFields;
  WebAccount account;
  std::unique_ptr<WebProcess> web;
};
// Stays null when there is no test database, which is how SetUp tells a skip from a failed start.
Suite* suite = nullptr;

// Waits for the row count to settle, since the number of rows the capture yields is not known
// beforehand. The count must stay the same for 25 polls of 200 ms, about five seconds. At the
// deadline it returns whatever the last poll saw, possibly nothing.
std::vector<TraceData> stableRows(ServiceHarness& service, std::uint32_t task) {
  std::vector<TraceData> rows;
  const auto deadline = std::chrono::steady_clock::now() + kServiceWait;
  std::size_t unchangedFor = 0;
  while (std::chrono::steady_clock::now() < deadline && unchangedFor < 25) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<TraceData> now = service.Rows(task);
    // An empty result resets the counter as a changed count does, so a service that has not stored
    // its first row yet is not mistaken for one that has finished.
    unchangedFor = (!now.empty() && now.size() == rows.size()) ? unchangedFor + 1 : 0;
    rows = std::move(now);
  }
  return rows;
}

// Sends the messages through one Http2Peer, so they belong to one connection, and records the
// fields in the order sent. The decoding test later compares row i with sentFields[i].
void sendHttp2Connection(Suite& s) {
  Http2Peer client({{10, 0, 0, 1}, {10, 0, 0, 2}, 41000, 29503}, 5000);
  // Clearing the top byte keeps the start below 2^56, so adding the message index cannot overflow
  // or turn the timestamp negative.
  const std::int64_t start = uniqueTime() & 0x00FFFFFFFFFFFFFF;
  for (std::size_t i = 0; i < kHttp2Messages; ++i) {
    // The first message carries the hostile path. After it the index modulo 2 alternates: messages
    // 1, 3 and 5 ask for context 1, messages 2 and 4 for context 0, so header values recur within
    // the connection.
    const std::string_view path =
        i == 0 ? kHostilePath
               : s.texts.emplace_back(fmt::format("/nsmf-pdusession/v1/sm-contexts/{}", i % 2));
    s.sentFields.push_back({{":method", "POST"},
                            {":path", path},
                            {":scheme", "http"},
                            {"user-agent", kHostileAgent},
                            {"content-type", "application/json"}});
    // Stream ids are 1, 3, 5 up to 11: HTTP/2 requires odd, increasing ids for streams a client
    // opens.
    const Bytes packet =
        client.message(static_cast<std::uint32_t>(2 * i + 1), s.sentFields.back(),
                       R"({"supi":"imsi-208930000000001","n":)" + std::to_string(i) + "}");
    // Timestamps grow by one per message, so sorting by time gives back the sending order.
    s.service->Send(tracegen::buildTraceDatagram({s.http2Task, *tracegen::imsiField(kHostileImsi),
                                                  0, 0, start + static_cast<std::int64_t>(i)},
                                                 packet));
  }
}

class WebApiTest : public ::testing::Test {
 protected:
  // Builds the shared state once, because starting the service and replaying the capture is slow.
  // The order matters: the service must run before datagrams are sent, and the rows must be stored
  // before the browser is queried. An early return leaves a null pointer behind that SetUp turns
  // into a skip or a failure.
  static void SetUpTestSuite() {
    std::optional<TestDatabase> db = DatabaseOrSkip();
    if (!db) return;
    suite = new Suite();
    suite->db = *db;
    Suite& s = *suite;
    ServiceOptions options;
    // At level info resident dissectors run nothing, so rows are stored without waiting for
    // dissector runs.
    options.level = "info";
    options.sections = "dissector:\n  mode: resident\n";
    s.service = ServiceHarness::Start(s.db, options);
    if (!s.service) return;
    // Random task ids keep this run's rows apart from other rows in the same table.
    s.captureTask = randomTaskId();
    s.http2Task = randomTaskId();
    const CommandResult sent = runCommand(fmt::format(
        "{} --pcap {} --to {} --teid {} --imsi 208930000000001 --increment-timestamp --quiet 2>&1",
        shellQuote(BinaryDir() + "/tools/tracegen/tracegen"), shellQuote(capturePath()),
        s.service->address(), s.captureTask));
    EXPECT_EQ(sent.status, 0) << sent.output;
    sendHttp2Connection(s);
    // The capture needs the settling wait, while the HTTP/2 task can wait for its known count of
    // six.
    s.captureRows = stableRows(*s.service, s.captureTask);
    (void)s.service->WaitForRows(s.http2Task, kHttp2Messages);
    // The browser gets an account of its own with read access to the table, so a query that tried
    // to write would be refused by the database.
    s.account = CreateReadOnlyAccount(s.db);
    s.web = WebProcess::Start(s.db, s.account);
  }
  static void TearDownTestSuite() {
    // Members are destroyed in reverse order of declaration: the browser stops first, then the
    // service, and the database description goes last.
    delete suite;
    suite = nullptr;
  }
  // Without a database the test is skipped; with one, a service or browser that failed to start,
  // or a capture that gave no rows, is a failure.
  void SetUp() override {
    if (suite == nullptr) GTEST_SKIP() << "no test database";
    ASSERT_NE(suite->service, nullptr);
    ASSERT_NE(suite->web, nullptr);
    ASSERT_FALSE(suite->captureRows.empty());
  }

  static HttpAnswer get(const std::string& path) {
    return HttpRequest(suite->web->address(), path);
  }
  // Parsing runs with exceptions off, so a body that is not JSON gives a discarded value and the
  // caller's comparison fails instead of the test aborting.
  static json getJson(const std::string& path, int status = 200) {
    const HttpAnswer answer = get(path);
    EXPECT_EQ(answer.status, status) << path << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  }
  // Every row of the task through the API, page by page.
  static std::vector<json> allPages(std::uint32_t task, std::size_t limit) {
    std::vector<json> rows;
    std::string after;
    // The bound ends the loop if the server keeps handing out a next cursor.
    for (int page = 0; page < 1000; ++page) {
      const json answer =
          getJson(fmt::format("/api/traces?task={}&limit={}{}", task, limit, after));
      for (const json& row : answer["traces"]) rows.push_back(row);
      if (answer["next"].is_null()) break;
      // A page that announces a successor must be full; just the last one may be shorter than the
      // limit.
      EXPECT_EQ(answer["traces"].size(), limit);
      // The cursor is opaque here and goes back exactly as the server gave it.
      after = "&after=" + answer["next"].get<std::string>();
    }
    return rows;
  }
};

// Mirrors the ORDER BY of the search query: time first, then id, so rows with equal timestamps
// still have one fixed order.
std::vector<TraceData> inApiOrder(std::vector<TraceData> rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.Timestamp, a.ID) < std::tie(b.Timestamp, b.ID);
  });
  return rows;
}

TEST_F(WebApiTest, SearchGivesTheTasksRowsInTimeOrderPageByPage) {
  const std::vector<TraceData> expected = inApiOrder(suite->captureRows);
  // 10000 is the highest limit the API takes, as 10001 is refused in BadParametersAreNamed. The
  // run with 7 rows a page must join up to the same list, which shows a cursor that drops or
  // repeats a row at a page border.
  const std::vector<json> whole = allPages(suite->captureTask, 10000);
  const std::vector<json> paged = allPages(suite->captureTask, 7);
  ASSERT_EQ(whole.size(), expected.size());
  ASSERT_EQ(paged, whole);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TraceData& row = expected[i];
    const json& got = whole[i];
    EXPECT_EQ(got["id"], row.ID);
    EXPECT_EQ(got["taskID"], row.TaskID);
    EXPECT_EQ(got["imsi"], row.Imsi);
    EXPECT_EQ(got["srcAddr"], row.SrcAddr);
    EXPECT_EQ(got["dstAddr"], row.DstAddr);
    EXPECT_EQ(got["ifType"], row.IfType);
    EXPECT_EQ(got["length"], row.Length);
    EXPECT_EQ(got["timestamp"], row.Timestamp);
    // The listing leaves out both message bodies; the raw one comes from the record request.
    EXPECT_FALSE(got.contains("rawMsg"));
    EXPECT_FALSE(got.contains("decMsg"));
    // Protocol and summary are not table columns, so the expected values are worked out from the
    // raw message with the web library's own function.
    const web::MessageKind kind = web::kindOf(row.RawMsg);
    EXPECT_EQ(got["protocol"], web::protocolName(kind.protocol));
    EXPECT_EQ(got["summary"], kind.summary);
  }
}

TEST_F(WebApiTest, FiltersNarrowTheSearch) {
  const std::vector<TraceData> rows = inApiOrder(suite->captureRows);
  // Expected counts come from the stored rows, so the test does not depend on how many messages
  // the capture holds.
  const std::size_t pfcp =
      std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.IfType == 4; });
  // Counts a single page, which is the full result as long as a query matches no more than 10000
  // rows.
  const auto count = [](const std::string& query) {
    return getJson("/api/traces?limit=10000&" + query)["traces"].size();
  };
  const std::uint32_t task = suite->captureTask;
  EXPECT_EQ(count(fmt::format("task={}&ifType=4", task)), pfcp);
  EXPECT_EQ(
      count(fmt::format("task={}&ifType=4,1", task)),
      pfcp + std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.IfType == 1; }));
  // tracegen was given one imsi for the whole capture, so this filter keeps the entire task and
  // its neighbour ending in 2 matches nothing.
  EXPECT_EQ(count(fmt::format("task={}&imsi=208930000000001", task)), rows.size());
  EXPECT_EQ(count(fmt::format("task={}&imsi=208930000000002", task)), 0u);
  // from is inclusive, to exclusive.
  EXPECT_EQ(count(fmt::format("task={}&from={}&to={}", task, rows[3].Timestamp, rows[5].Timestamp)),
            2u);
  // A search without a match is still a 200 with an empty list, because getJson expects that
  // status by default.
  EXPECT_EQ(count("task=1&imsi=x"), 0u);
}

TEST_F(WebApiTest, BadParametersAreNamed) {
  // Each query has one bad parameter, and the answer must name it even when a valid one stands
  // beside it. The imsi here has 16 characters, while the short imsi=x is accepted in the filter
  // test.
  for (const auto& [query, parameter] : std::vector<std::pair<std::string, std::string>>{
           {"task=abc", "task"},
           {"task=1&limit=0", "limit"},
           {"limit=10001", "limit"},
           {"after=zz", "after"},
           {"ifType=1;DROP%20TABLE%20trace_data", "ifType"},
           {"from=tomorrow", "from"},
           {"imsi=2089300000000011", "imsi"},
           {"unknown=1", "unknown"}}) {
    const json error = getJson("/api/traces?" + query, 400);
    EXPECT_EQ(error["parameter"], parameter) << query;
    EXPECT_TRUE(error["error"].is_string());
  }
  EXPECT_EQ(getJson("/api/traces/abc", 400)["parameter"], "id");
  // A well-formed id without a row is 404, unlike the malformed one above, which is 400.
  EXPECT_EQ(get("/api/traces/999999999999").status, 404);
  EXPECT_EQ(get("/api/nothing").status, 404);
}

TEST_F(WebApiTest, RecordHoldsTheRawMessage) {
  for (const TraceData& row : suite->captureRows) {
    const json record = getJson(fmt::format("/api/traces/{}", row.ID));
    EXPECT_EQ(record["rawMsg"], web::Base64(row.RawMsg)) << row.ID;
    // No dissector ran at level info, so the stored decoded text is empty; the decoded view has a
    // request of its own.
    EXPECT_EQ(record["decMsg"], "");
    EXPECT_EQ(record["msisdn"], "");
  }
}

// The tree tshark prints for the packet as the service's capture file holds it.
json tsharkTree(const TraceData& row, const std::string& filter) {
  const TempDir dir;
  const std::vector<std::uint8_t> file =
      decode::PcapFileBytes(row.Timestamp, row.RawMsg.size(), row.RawMsg);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before tshark opens it.
  std::ofstream(dir / "one.pcap", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const CommandResult pdml =
      runCommand(fmt::format("tshark -r {} -Y {} -T pdml 2>/dev/null", dir / "one.pcap", filter));
  EXPECT_EQ(pdml.status, 0);
  Checked<json> tree = web::PdmlTree(pdml.output);
  EXPECT_TRUE(tree);
  // An unreadable tree becomes a null value, so the caller's comparison fails without
  // dereferencing an error.
  return tree ? *tree : json();
}

TEST_F(WebApiTest, DecodedNgapAndPfcpEqualTsharksTree) {
  // Counts the records seen per protocol, including those beyond the third that are passed over. A
  // final count of at least one therefore proves that a comparison took place.
  std::map<std::string, int> checked;
  for (const TraceData& row : inApiOrder(suite->captureRows)) {
    const web::Protocol protocol = web::protocolOf(row.RawMsg);
    if (protocol != web::Protocol::kNgap && protocol != web::Protocol::kPfcp) continue;
    const std::string filter = protocol == web::Protocol::kNgap ? "ngap" : "pfcp";
    if (checked[filter]++ >= 3) continue;  // a few of each: every tshark run takes a second
    const json decoded = getJson(fmt::format("/api/traces/{}/decoded", row.ID));
    ASSERT_TRUE(decoded.contains("tree")) << decoded.dump();
    EXPECT_EQ(decoded["tree"], tsharkTree(row, filter)) << row.ID;
    // The innermost layer comes last in the tree, and it must be the protocol itself and not just
    // its transport.
    EXPECT_EQ(decoded["tree"].back()["name"], filter);
  }
  EXPECT_GE(checked["ngap"], 1);
  EXPECT_GE(checked["pfcp"], 1);
}

TEST_F(WebApiTest, DecodedHttp2EqualsWhatTheSenderEncoded) {
  const std::vector<TraceData> rows = inApiOrder(suite->service->Rows(suite->http2Task));
  ASSERT_EQ(rows.size(), kHttp2Messages);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json decoded = getJson(fmt::format("/api/traces/{}/decoded", rows[i].ID));
    EXPECT_EQ(decoded["protocol"], "HTTP/2");
    EXPECT_EQ(decoded["complete"], true) << decoded.dump();
    EXPECT_EQ(decoded["unresolved"], 0);
    // The expected number is that of the messages before this one in the connection: 0 for the
    // first, 5 for the sixth.
    EXPECT_EQ(decoded["rebuiltFrom"], i);
    json expected = json::array();
    // Fields go into an array, so their order is compared as well as their names and values.
    for (const auto& field : suite->sentFields[i]) {
      expected.push_back({{"name", field.name}, {"value", field.value}});
    }
    EXPECT_EQ(decoded["fields"], expected) << i;
    // The body is expected reformatted with an indent of two. The JSON library sorts object keys,
    // so "n" comes before "supi" although it was sent after it.
    EXPECT_EQ(
        decoded["data"],
        json::parse(R"({"supi":"imsi-208930000000001","n":)" + std::to_string(i) + "}").dump(2));
  }
}

TEST_F(WebApiTest, ExportIsReadBackByTsharkByteForByte) {
  const std::vector<TraceData> rows = inApiOrder(suite->captureRows);
  const HttpAnswer answer = get(fmt::format("/api/export.pcapng?task={}", suite->captureTask));
  ASSERT_EQ(answer.status, 200);
  EXPECT_NE(answer.headers.find("Content-Disposition: attachment"), std::string::npos);
  const TempDir dir;
  std::ofstream(dir / "export.pcapng", std::ios::binary) << answer.body;
  // Rewriting to classic pcap proves that tshark can read the export and gives a fixed layout that
  // the loop below can walk by hand.
  const CommandResult rewrite = runCommand(
      fmt::format("tshark -r {} -F pcap -w {} 2>&1", dir / "export.pcapng", dir / "out.pcap"));
  ASSERT_EQ(rewrite.status, 0) << rewrite.output;
  const Bytes file = readFile(dir / "out.pcap");
  // A classic pcap file has a 24-byte header, then a 16-byte header before each packet. With a
  // first packet of 60 bytes the next record starts at 24 + 16 + 60 = 100.
  std::size_t at = 24, index = 0;
  while (at + 16 <= file.size() && index < rows.size()) {
    // The captured length is at offset 8 of the record header, read as little-endian. Three of its
    // four bytes are enough for packets below 16 MiB.
    const std::size_t length = file[at + 8] | (file[at + 9] << 8) | (file[at + 10] << 16);
    EXPECT_EQ(Bytes(file.begin() + at + 16, file.begin() + at + 16 + length), rows[index].RawMsg)
        << index;
    at += 16 + length;
    ++index;
  }
  // Both checks are needed: the first finds missing packets, the second finds extra bytes or
  // records after the last expected one.
  EXPECT_EQ(index, rows.size());
  EXPECT_EQ(at, file.size());
  // Only the first packet's comment is read; it carries the columns that a plain capture has no
  // place for.
  const CommandResult comments = runCommand(fmt::format(
      "tshark -r {} -T fields -e frame.comment 2>/dev/null | head -1", dir / "export.pcapng"));
  EXPECT_EQ(comments.output,
            fmt::format("task {} imsi 208930000000001 ifType {} msgType 0 direction {}\n",
                        suite->captureTask, rows[0].IfType, rows[0].MsgDirect));
}

TEST_F(WebApiTest, PageHeadersAndOnlyItsOwnFiles) {
  const HttpAnswer page = get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
            std::string::npos)
      << page.headers;
  // Allowing inline scripts would let markup from a captured value run despite the policy.
  EXPECT_EQ(page.headers.find("unsafe-inline"), std::string::npos);
  EXPECT_NE(page.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
  EXPECT_EQ(get("/app.js").status, 200);
  // Covers plain and percent-encoded parent segments, source files, a climb out of the api prefix
  // and a trailing slash.
  for (const char* path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/web/main.cpp",
                           "/CMakeLists.txt", "/api/../../etc/passwd", "/index.html/"}) {
    EXPECT_EQ(get(path).status, 404) << path;
  }
  EXPECT_EQ(HttpRequest(suite->web->address(), "/api/traces", "POST").status, 405);
}

TEST_F(WebApiTest, RefusesToServeOtherAddressesWithoutTlsAndUsers) {
  // The second case supplies a users file but no certificate, and the same message must come back:
  // a part of the three settings is not enough.
  for (const char* web : {"  addr: 0.0.0.0:0\n", "  addr: 0.0.0.0:0\n  users: /nonexistent\n"}) {
    const CommandResult run =
        RunWebToEnd(WebConfigText(suite->db, suite->account, web, "/dev/null"));
    // The output is compared whole, so nothing else may be printed before the program exits.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output,
              "web.addr refused: web.addr 0.0.0.0:0 is not a loopback address: it needs "
              "web.tlsCert, web.tlsKey and web.users\n");
  }
}

TEST_F(WebApiTest, TlsAndUsersAnswer401WithoutValidCredentials) {
  const TempDir dir;
  // The certificate is self-signed, which is why curl is called with -k further down.
  const CommandResult cert = runCommand(fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 -keyout {} -out {} "
      "2>&1",
      dir / "key.pem", dir / "cert.pem"));
  ASSERT_EQ(cert.status, 0) << cert.output;
  std::ofstream(dir / "users") << "alice:" << YescryptHash("open sesame") << "\n";
  // A second browser with its own configuration; the suite's plain HTTP one keeps running beside
  // it.
  const std::unique_ptr<WebProcess> web = WebProcess::Start(
      suite->db, suite->account,
      fmt::format("  addr: 127.0.0.1:0\n  tlsCert: {}\n  tlsKey: {}\n  users: {}\n",
                  dir / "cert.pem", dir / "key.pem", dir / "users"));
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(web->url().starts_with("https://")) << web->url();
  const auto status = [&](const std::string& credentials, const std::string& path) {
    // Discards the body and prints just the status code. The doubled braces are fmt's escape, so
    // curl receives %{http_code}.
    const CommandResult curl =
        runCommand(fmt::format("curl -sk -o /dev/null -w '%{{http_code}}' {} {}", credentials,
                               shellQuote(web->url() + path)));
    return curl.output;
  };
  EXPECT_EQ(status("", "/"), "401");
  EXPECT_EQ(status("", "/api/traces?task=1"), "401");
  EXPECT_EQ(status("-u alice:wrong", "/api/traces?task=1"), "401");
  // The credentials reach the shell unquoted, so callers quote or escape the space themselves.
  // This case pairs the right password with an unknown user.
  EXPECT_EQ(status("-u mallory:open\\ sesame", "/api/traces?task=1"), "401");
  EXPECT_EQ(status("-u 'alice:open sesame'", "/api/traces?task=1"), "200");
  EXPECT_EQ(status("-u 'alice:open sesame'", "/"), "200");
  // Plain HTTP on the TLS port gets no page.
  EXPECT_NE(HttpRequest(web->address(), "/").status, 200);
}

// The page in headless Chromium: a search of the HTTP/2 task draws its arrows with their labels,
// a click opens the message, and the hostile values show as text and run nothing.
TEST_F(WebApiTest, BrowserShowsTheLadderAndHostileValuesAsText) {
  // Kept in the build directory rather than a temporary one, so the picture outlives the test.
  const std::string screenshot = BinaryDir() + "/web-screenshot.png";
  // The script's exit status is the verdict. The hostile values contain quotes, semicolons and
  // angle brackets, so they must be quoted to reach the script unchanged.
  const CommandResult browser = runCommand(fmt::format(
      "/usr/bin/python3 {} --url {} --task {} --messages {} --hostile-path {} --hostile-agent {} "
      "--hostile-imsi {} --screenshot {} 2>&1",
      shellQuote(SourceDir() + "/test/web/browser_check.py"), shellQuote(suite->web->url()),
      suite->http2Task, kHttp2Messages, shellQuote(std::string(kHostilePath)),
      shellQuote(std::string(kHostileAgent)), shellQuote(std::string(kHostileImsi)),
      shellQuote(screenshot)));
  EXPECT_EQ(browser.status, 0) << browser.output;
}

}  // namespace
}  // namespace nimbrel::testing
