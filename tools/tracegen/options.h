// The command line of tracegen: what to send, the trace context and how to send it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/global/checked.h"
#include "tools/tracegen/samples.h"
#include "tools/tracegen/trace_datagram_builder.h"

namespace nimbrel::tracegen {

// One source of carried packets: a built-in sample or the IPv4 packets of a capture file.
struct Source {
  std::optional<Sample> sample;
  std::string pcapPath;  // used when sample is empty
};

struct Options {
  std::string to = "127.0.0.1:2152";
  std::uint32_t teid = 1;
  ImsiField imsi = *imsiField("001010000000001");
  std::optional<std::uint8_t> ifType;  // none: chosen by the carried protocol
  std::uint8_t msgType = 0;
  std::optional<std::uint8_t> direction;
  std::optional<std::int64_t> timestamp;  // none: the current time in microseconds
  std::vector<Source> sources;            // in the order given
  std::uint64_t count = 1;
  double rate = 0;  // datagrams per second; 0: as fast as possible
  bool incrementTimestamp = false;
  bool quiet = false;
  bool help = false;
};

struct ParsedOptions {
  Options options;
  MaybeError error;  // set when the command line is not valid
};

// Parses the arguments after the program name.
ParsedOptions parseOptions(std::span<const std::string_view> arguments);

std::string usageText();

// The timestamp field of the first datagram, given the current time in microseconds.
std::int64_t firstTimestamp(const Options& options, std::uint64_t nowMicros);

}  // namespace nimbrel::tracegen
