// Replays the hpack-test-case stories, real header blocks of real encoders, each story one
// direction of a connection, as HTTP/2 trace datagrams that arrive in order, the connections
// interleaved, through the handling of each datagram (both decode passes): once with a fresh
// HPACK table per message and once with tables per connection, in the same run. Prints the share
// of header blocks rendered completely, as a decoder that saw the whole connection renders them,
// and the time per message of each; then once more with tables per connection and one datagram
// in 100 lost, to show what a loss costs and that nothing renders wrongly.
//   build/bench/decode/bench_connection_tables
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib/decode/hpack/hpack_connections.h"
#include "lib/decode/hpack/http2_render.h"
#include "lib/log/line_writer.h"
#include "lib/log/logger.h"
#include "nimbrel/app/http2_connection_actions.h"
#include "nimbrel/flow/flow.h"
#include "tools/tracegen/packets.h"
#include "tools/tracegen/trace_datagram_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace nimbrel;
using Bytes = std::vector<std::uint8_t>;

struct Block {
  std::string encoder;  // the story's folder
  std::size_t tableSizeLimit;
  Bytes wire;
  std::string complete;  // the line of a decoder that saw the whole connection; "" if none
};

struct Datagram {
  const Block* block;
  Bytes bytes;
};

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Keeps the rendering lines ("headers:" and what follows) of the debug log, or none at all.
class RenderingLines final : public log::Writer {
 public:
  log::WriteResult Write(std::string_view line) override {
    if (keep_) {
      if (const auto at = line.find(": headers: "); at != std::string_view::npos) {
        std::string message(line.substr(at + 2));
        if (!message.empty() && message.back() == '\n') message.pop_back();
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(message));
      }
    }
    return {line.size(), std::nullopt};
  }
  void keep(bool on) { keep_ = on; }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  bool keep_ = true;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The service's HTTP/2 rendering, and an insert that stores nothing.
class RenderOnly final : public FlowActions {
 public:
  int ngapDataHandle(std::int64_t, std::span<const std::uint8_t>) override { return 0; }
  int pfcpDataHandle(std::int64_t, std::span<const std::uint8_t>) override { return 0; }
  int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                           std::span<const std::uint8_t> payload) override {
    return decode::httpHeaderDataHandle(headerBlock, payload);
  }
  store::InsertResult InsertTraceData(TraceData&) override { return {1, std::nullopt}; }
};

// Every story in file order; each block with its complete line.
std::vector<std::vector<Block>> loadStories() {
  std::vector<fs::path> paths;
  for (const auto& entry :
       fs::recursive_directory_iterator(NIMBREL_SOURCE_DIR "/test/data/hpack-test-case")) {
    if (entry.path().extension() == ".json") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<Block>> stories;
  for (const fs::path& path : paths) {
    std::ifstream in(path);
    const nlohmann::json story = nlohmann::json::parse(in);
    decode::HpackDecoder whole(decode::kHpackDefaultTableSize);  // sees every block
    std::vector<Block> blocks;
    for (const nlohmann::json& c : story.at("cases")) {
      const auto size = c.find("header_table_size");
      Block block{path.parent_path().filename().string(),
                  size != c.end() && !size->is_null() ? size->get<std::size_t>() : 4096,
                  fromHex(c.at("wire").get<std::string>()),
                  {}};
      whole.setMaxTableSizeLimit(block.tableSizeLimit);
      const decode::RenderedBlock rendered = decode::decodeHeaderBlock(whole, block.wire, {});
      if (rendered.status == 0) block.complete = std::string(rendered.word) + " " + rendered.text;
      blocks.push_back(std::move(block));
    }
    stories.push_back(std::move(blocks));
  }
  return stories;
}

// One datagram per block, each story a connection direction of its own whose TCP segments
// follow on; the stories take turns, one block each.
std::vector<Datagram> arrivals(const std::vector<std::vector<Block>>& stories) {
  std::vector<Datagram> out;
  std::vector<std::uint32_t> sequence(stories.size());
  for (std::size_t s = 0; s < stories.size(); ++s) sequence[s] = 1000 + 100000 * s;
  for (std::size_t round = 0;; ++round) {
    bool any = false;
    for (std::size_t s = 0; s < stories.size(); ++s) {
      if (round >= stories[s].size()) continue;
      any = true;
      const Block& block = stories[s][round];
      const tracegen::Endpoints endpoints{
          {10, 1, static_cast<std::uint8_t>(s / 256), static_cast<std::uint8_t>(s % 256)},
          {10, 2, 0, 1},
          static_cast<std::uint16_t>(40000 + s),
          8080};
      const Bytes frame =
          tracegen::http2Frame(tracegen::kHttp2Headers, tracegen::kHttp2EndHeaders,
                               static_cast<std::uint32_t>(2 * round + 1), block.wire);
      const Bytes packet = tracegen::tcpPacket(endpoints, frame, sequence[s]);
      sequence[s] += static_cast<std::uint32_t>(frame.size());
      out.push_back({&block, tracegen::buildTraceDatagram({.teid = 1}, packet)});
    }
    if (!any) return out;
  }
}

// Handles every datagram as the service does, with or without connection tables.
void replay(const std::vector<Datagram>& datagrams, bool connectionTables,
            const std::function<void(const Datagram&)>& after) {
  RenderOnly render;
  decode::HpackConnectionTables tables({});
  for (const Datagram& d : datagrams) {
    ReceiveBuffer buffer{};
    std::copy(d.bytes.begin(), d.bytes.end(), buffer.begin());
    if (connectionTables) {
      Http2ConnectionActions actions(render, tables, buffer, d.bytes.size());
      handleDatagram(buffer, d.bytes.size(), actions);
    } else {
      handleDatagram(buffer, d.bytes.size(), render);
    }
    after(d);
  }
}

struct Counts {
  std::size_t blocks = 0, complete = 0, unresolved = 0, failed = 0, otherwise = 0;
};

double share(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

int main() {
  auto lines = std::make_shared<RenderingLines>();
  log::InstallLogger(log::NewDovrLogger3(lines, "zelm:nimbrel", log::kServiceFlags, log::kDebug));
  const std::vector<std::vector<Block>> stories = loadStories();
  const std::vector<Datagram> datagrams = arrivals(stories);

  std::printf("%zu header blocks of %zu connection directions, arriving in order\n",
              datagrams.size(), stories.size());
  std::vector<Datagram> lossy;  // every 100th datagram lost
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    if (i % 100 != 50) lossy.push_back(datagrams[i]);
  }
  std::printf("%-18s %8s %10s %10s %8s %8s\n", "tables", "blocks", "complete", "unresolved",
              "failed", "other");
  std::map<std::string, std::array<std::size_t, 2>> incompleteByEncoder;
  const struct {
    const char* name;
    bool connectionTables;
    const std::vector<Datagram>& arriving;
  } runs[] = {{"fresh", false, datagrams},
              {"per connection", true, datagrams},
              {"per conn, 1% lost", true, lossy}};
  for (const auto& run : runs) {
    const bool connectionTables = run.connectionTables;
    const bool inOrder = &run.arriving == &datagrams;
    Counts counts;
    lines->take();
    replay(run.arriving, connectionTables, [&](const Datagram& d) {
      const std::vector<std::string> rendered = lines->take();
      ++counts.blocks;
      // Both passes log the same line, or neither does.
      if (rendered.empty()) {
        ++counts.failed;
      } else if (rendered.size() != 2 || rendered[0] != rendered[1]) {
        ++counts.otherwise;
      } else if (rendered[0] == d.block->complete) {
        ++counts.complete;
      } else if (rendered[0].find(R"( "unresolved":)") != std::string::npos) {
        ++counts.unresolved;
      } else {
        ++counts.otherwise;  // a field rendered that the whole connection does not show
      }
      if (inOrder && (rendered.empty() || rendered[0] != d.block->complete)) {
        ++incompleteByEncoder[d.block->encoder][connectionTables ? 1 : 0];
      }
    });
    std::printf("%-18s %8zu %9.2f%% %10zu %8zu %8zu\n", run.name, counts.blocks,
                share(counts.complete, counts.blocks), counts.unresolved, counts.failed,
                counts.otherwise);
  }
  std::printf(
      "blocks arriving in order not rendered completely, by encoder (fresh / per "
      "connection):\n");
  for (const auto& [encoder, counts] : incompleteByEncoder) {
    std::printf("  %-32s %4zu / %zu\n", encoder.c_str(), counts[0], counts[1]);
  }

  // Time per message: the whole handling with its debug lines, which are built but not kept.
  lines->keep(false);
  // Processor time of this thread, so that other work on the machine counts less.
  auto cpuNow = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  using Duration = std::chrono::nanoseconds;
  std::array<Duration, 2> best{Duration::max(), Duration::max()};
  for (int round = 0; round < 21; ++round) {
    for (const bool connectionTables : {false, true}) {
      const Duration start = cpuNow();
      replay(datagrams, connectionTables, [](const Datagram&) {});
      best[connectionTables] = std::min(best[connectionTables], cpuNow() - start);
    }
  }
  const auto perMessage = [&](int i) {
    return std::chrono::duration<double, std::micro>(best[i]).count() /
           static_cast<double>(datagrams.size());
  };
  std::printf(
      "processor time per message, best of 21: fresh %.2f us, per connection %.2f us, ratio %.3f\n",
      perMessage(0), perMessage(1), perMessage(1) / perMessage(0));
}
