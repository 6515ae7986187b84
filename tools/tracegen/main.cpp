// tracegen: builds trace datagrams from built-in samples or capture files and sends them over
// UDP to the service. See usageText() in options.cpp for the command line.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/tracegen/capture_reader.h"
#include "tools/tracegen/options.h"
#include "tools/tracegen/samples.h"
#include "tools/tracegen/trace_datagram_builder.h"
#include "tools/tracegen/udp_sender.h"

namespace nimbrel::tracegen {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStatusIo = 1;
constexpr int kStatusUsage = 2;

// Sends every datagram of the run and keeps the pace and the figures of the summary.
class Run {
 public:
  // Keeps references, so options and sender must outlive the Run. The clock starts here, which
  // makes construction the zero point for both the pacing and the summary's elapsed time.
  Run(const Options& options, UdpSender& sender, std::int64_t timestamp)
      : options_(options), sender_(sender), timestamp_(timestamp), start_(Clock::now()) {}

  // Sends packet --count times in the trace context of the options.
  MaybeError sendPacket(std::span<const std::uint8_t> packet, std::string_view kind) {
    // An oversized packet is counted and passed over as a success, so the rest of the run goes on
    // and the exit status is unaffected.
    if (packet.size() > kMaxCarriedPacketBytes) {
      ++tooLong_;
      return std::nullopt;
    }
    TraceContext context{options_.teid, options_.imsi,
                         options_.ifType.value_or(interfaceTypeFor(packet)), options_.msgType,
                         timestamp_};
    for (std::uint64_t i = 0; i < options_.count; ++i) {
      // timestamp_ may have moved since the last pass, so the context is refreshed and the
      // datagram rebuilt inside the loop.
      context.timestamp = timestamp_;
      const std::vector<std::uint8_t> datagram = buildTraceDatagram(context, packet);
      keepPace();
      // The counters and the timestamp move after a successful send, so a failed datagram leaves
      // them as they were.
      if (auto error = sender_.Send(datagram)) return error;
      ++sent_;
      bytes_ += datagram.size();
      if (!options_.quiet) {
        fmt::print("sent {} bytes {} timestamp {}\n", datagram.size(), kind, timestamp_);
      }
      // The increment comes after the print, so the line shows the value that was sent. timestamp_
      // belongs to the Run, so the numbering carries on across repeats, packets and sources.
      if (options_.incrementTimestamp) ++timestamp_;
    }
    return std::nullopt;
  }

  void addSkipped(std::size_t count) { skipped_ += count; }

  void printSummary() const {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    fmt::print("sent {} datagrams ({} bytes) to {} in {:.3f} s ({:.0f} per second)", sent_, bytes_,
               options_.to, seconds, seconds > 0 ? static_cast<double>(sent_) / seconds : 0);
    if (skipped_ > 0) fmt::print("; skipped {} capture records without IPv4", skipped_);
    if (tooLong_ > 0) fmt::print("; skipped {} packets too long to carry", tooLong_);
    fmt::print("\n");
  }

 private:
  // With a rate, datagram k goes out k / rate seconds after the start.
  void keepPace() const {
    if (options_.rate <= 0) return;
    // The due time is counted from the start and not from the previous datagram, so late wake-ups
    // don't add up. At rate 200, datagram 100 is due 0.5 s after the start. A time already past
    // doesn't sleep, which lets a run that fell behind catch up.
    const auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(sent_ / options_.rate));
    std::this_thread::sleep_until(due);
  }

  const Options& options_;
  UdpSender& sender_;
  std::int64_t timestamp_;
  const Clock::time_point start_;
  // Also the index of the next datagram in keepPace(): it is still 0 for the first one, which
  // therefore goes out at once.
  std::uint64_t sent_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t skipped_ = 0;
  std::size_t tooLong_ = 0;
};

// Wall-clock time, because the value counts from the epoch; the steady clock used for pacing has
// no such fixed origin.
std::uint64_t nowMicros() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

int fail(int status, const Error& error) {
  // Flushes the lines already printed, so that they come before the error when both streams go to
  // the same place.
  std::fflush(stdout);
  fmt::print(stderr, "tracegen: {}\n", error.message());
  return status;
}

int run(const Options& options) {
  // Open every capture first, so that a bad file name fails before anything is sent.
  std::vector<std::unique_ptr<CaptureReader>> readers;
  for (const Source& source : options.sources) {
    if (source.sample) continue;
    Checked<std::unique_ptr<CaptureReader>> reader = CaptureReader::Open(source.pcapPath);
    if (!reader) return fail(kStatusIo, reader.error());
    readers.push_back(*std::move(reader));
  }
  const Checked<std::unique_ptr<UdpSender>> sender = UdpSender::Open(options.to);
  if (!sender) return fail(kStatusIo, sender.error());

  Run sending(options, **sender, firstTimestamp(options, nowMicros()));
  // Steps through the readers in the second loop. Both loops pass over samples by the same test,
  // so the n-th capture source meets the n-th reader; a change to one test needs the same change
  // in the other.
  auto reader = readers.begin();
  for (const Source& source : options.sources) {
    if (source.sample) {
      if (auto error =
              sending.sendPacket(buildSample(*source.sample), sampleName(*source.sample))) {
        return fail(kStatusIo, *error);
      }
      continue;
    }
    CaptureReader& capture = **reader++;
    std::vector<std::uint8_t> packet;
    // Numbers the packets that Next() hands out, from 1. One that is too long to carry still uses
    // up its number.
    for (std::size_t number = 1; capture.Next(packet); ++number) {
      if (auto error = sending.sendPacket(packet, fmt::format("{}#{}", source.pcapPath, number))) {
        return fail(kStatusIo, *error);
      }
    }
    // Next() returns false at the end of the file and on a read error alike, so error() has to
    // tell them apart. Packets before the damage have been sent by then.
    if (capture.error()) return fail(kStatusIo, *capture.error());
    sending.addSkipped(capture.skipped());
  }
  sending.printSummary();
  return 0;
}

}  // namespace
}  // namespace nimbrel::tracegen

int main(int argc, char** argv) {
  using namespace nimbrel::tracegen;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const ParsedOptions parsed = parseOptions(arguments);
  if (parsed.error) {
    fmt::print(stderr, "tracegen: {}\nRun tracegen --help for the options.\n",
               parsed.error->message());
    return kStatusUsage;
  }
  // Checked after the error, so --help together with an invalid option still ends as a usage
  // error.
  if (parsed.options.help) {
    fmt::print("{}", usageText());
    return 0;
  }
  return run(parsed.options);
}
