/*
 * Turns the command line into Options, chooses the first timestamp and holds the help text.
 * parseOptions() walks the arguments once, sets the switches itself and hands other names with
 * their value to applyValue(), which checks the value and stores it. The first error ends the
 * walk. Rules that involve several options wait for checkCombination() after the walk, so the
 * options may come in any order. firstTimestamp() relies on the range checked there, so it needs
 * Options that parsed without an error.
 */
#include "tools/tracegen/options.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace nimbrel::tracegen {
namespace {

template <typename T>
Checked<T> parseInteger(std::string_view name, std::string_view text, T min, T max) {
  T value{};
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that doesn't fit, so the end is compared too: "12x"
  // parses as 12 but is refused. Empty text, a leading space or plus sign, and a minus sign for an
  // unsigned T fail through status, as does a number too large for T. min and max then narrow the
  // range further.
  if (status != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return Error(
        fmt::format("--{} wants an integer from {} to {}, not \"{}\"", name, min, max, text));
  }
  return value;
}

// The range is checked before the cast, so 300 is reported as an error and doesn't wrap to 44.
Checked<std::uint8_t> parseByte(std::string_view name, std::string_view text) {
  const Checked<unsigned> value = parseInteger<unsigned>(name, text, 0, 255);
  if (!value) return value.error();
  return static_cast<std::uint8_t>(*value);
}

// Takes one name per pass up to the next comma, or the whole rest when there is none. "ngap,pfcp"
// gives two sources in that order, and a repeated name gives a repeated source. A trailing comma
// leaves an empty name, which is refused as unknown.
Checked<std::vector<Source>> parseSamples(std::string_view text) {
  std::vector<Source> sources;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    const std::optional<Sample> sample = sampleFromName(name);
    if (!sample) {
      return Error(fmt::format("unknown sample \"{}\" (ngap, pfcp, http2 or http2-data)", name));
    }
    sources.push_back({sample, ""});
    if (comma == std::string_view::npos) return sources;
    text.remove_prefix(comma + 1);
  }
}

// Sources are appended, so --sample and --pcap can be repeated and mixed with their order kept.
// The other options overwrite their field, so the last one given wins.
MaybeError applyValue(std::string_view name, std::string_view value, Options& options) {
  if (name == "to") {
    options.to = value;
  } else if (name == "teid") {
    return storeInto(
        parseInteger<std::uint32_t>(name, value, 0, std::numeric_limits<std::uint32_t>::max()),
        options.teid);
  } else if (name == "imsi") {
    const auto field = imsiField(value);
    if (!field) return Error(fmt::format("--imsi holds at most 15 bytes, not {}", value.size()));
    options.imsi = *field;
  } else if (name == "if-type") {
    return storeInto(parseByte(name, value), options.ifType);
  } else if (name == "msg-type") {
    return storeInto(parseByte(name, value), options.msgType);
  } else if (name == "direction") {
    // The field is optional so that an explicit 0 differs from no option: --direction=0 limits
    // --timestamp to 56 bits, while leaving it out allows the whole signed field.
    return storeInto(parseByte(name, value), options.direction);
  } else if (name == "timestamp") {
    // Accepts the full signed range here, because a --direction that narrows it may still follow.
    return storeInto(
        parseInteger<std::int64_t>(name, value, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()),
        options.timestamp);
  } else if (name == "sample") {
    const Checked<std::vector<Source>> samples = parseSamples(value);
    if (!samples) return samples.error();
    options.sources.insert(options.sources.end(), samples->begin(), samples->end());
  } else if (name == "pcap") {
    if (value.empty()) return Error("--pcap wants a file name");
    options.sources.push_back({std::nullopt, std::string(value)});
  } else if (name == "count") {
    return storeInto(
        parseInteger<std::uint64_t>(name, value, 1, std::numeric_limits<std::uint64_t>::max()),
        options.count);
  } else if (name == "rate") {
    double rate = 0;
    const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), rate);
    // from_chars also reads "inf" and "nan" as doubles. The isfinite test is needed for them,
    // since a NaN would pass the comparison with 0.
    if (status != std::errc() || end != value.data() + value.size() || !std::isfinite(rate) ||
        rate < 0) {
      return Error(fmt::format("--rate wants datagrams per second (0 or more), not \"{}\"", value));
    }
    options.rate = rate;
  } else {
    return Error(fmt::format("unknown option --{}", name));
  }
  return std::nullopt;
}

// These names take no value. parseOptions() sets the matching field by the same names, so a switch
// added here needs its assignment there, or it is accepted without effect.
bool isSwitch(std::string_view name) {
  return name == "increment-timestamp" || name == "quiet" || name == "help";
}

MaybeError checkCombination(const Options& options) {
  // A request for help is valid without any source, so it skips the checks below.
  if (options.help) return std::nullopt;
  if (options.sources.empty()) return Error("nothing to send: give --sample or --pcap");
  // The direction takes the top byte of the 64-bit field, which leaves 56 bits for the time. A
  // larger or negative value would run into the direction byte.
  if (options.direction && options.timestamp &&
      (*options.timestamp < 0 || *options.timestamp >= (std::int64_t{1} << 56))) {
    return Error(
        "with --direction, --timestamp fills the low 7 bytes and must be below 2^56 "
        "(72057594037927936)");
  }
  return std::nullopt;
}

}  // namespace

ParsedOptions parseOptions(std::span<const std::string_view> arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // The size test refuses a bare "--", which would otherwise give an empty option name.
    if (!argument.starts_with("--") || argument.size() == 2) {
      parsed.error = Error(fmt::format("unexpected argument \"{}\"", argument));
      return parsed;
    }
    argument.remove_prefix(2);
    // Splits at the first equals sign, so the value may contain more of them: "--pcap=a=b.pcap"
    // names the file "a=b.pcap". Without one, substr takes the whole argument as the name.
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    // Switches are handled before a value is looked for, so that "--quiet --teid 7" doesn't take
    // "--teid" as the value of --quiet.
    if (isSwitch(name)) {
      if (equals != std::string_view::npos) {
        parsed.error = Error(fmt::format("--{} takes no value", name));
        return parsed;
      }
      if (name == "increment-timestamp") options.incrementTimestamp = true;
      if (name == "quiet") options.quiet = true;
      if (name == "help") options.help = true;
      continue;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // Takes the next argument whatever it begins with, so "--timestamp -5" works, and moves i on
      // so that the value isn't read as an option itself.
      value = arguments[++i];
    } else {
      parsed.error = Error(fmt::format("--{} needs a value", name));
      return parsed;
    }
    if ((parsed.error = applyValue(name, value, options))) return parsed;
  }
  parsed.error = checkCombination(options);
  return parsed;
}

std::int64_t firstTimestamp(const Options& options, std::uint64_t nowMicros) {
  // With no direction, a given timestamp is the complete field, sign and top byte included, and
  // passes through unchanged.
  if (options.timestamp && !options.direction) return *options.timestamp;
  const std::uint64_t time =
      options.timestamp ? static_cast<std::uint64_t>(*options.timestamp) : nowMicros;
  return directedTimestamp(options.direction.value_or(0), time);
}

// The ranges and defaults in the text are written by hand, so they have to be changed together
// with applyValue() and the initial values in Options.
std::string usageText() {
  return R"(Usage: tracegen [options]

Builds trace datagrams, each a captured IPv4 packet behind the 44-byte GTP-U framing with the
trace extension header, and sends them over UDP to the nimbrel service.

What to send (at least one; repeatable; sent in the order given):
  --sample LIST          built-in packets, a comma list of
                           ngap        NGSetupRequest over SCTP (DATA chunk, PPID 60)
                           pfcp        Heartbeat Request over UDP port 8805
                           http2       HTTP/2 HEADERS frame over TCP (POST /nudm-uecm/v1/...)
                           http2-data  the same HEADERS frame followed by a DATA frame (JSON)
  --pcap FILE            every IPv4 packet of a pcap or pcapng file (Ethernet with VLAN tags,
                         Linux cooked v1 or v2, raw IP); other packets are skipped and counted

Trace context:
  --teid N               trace task id carried in the TEID, 0..4294967295 (default 1)
  --imsi TEXT            IMSI, at most 15 bytes; a shorter text is padded with zero bytes
                         (default 001010000000001)
  --if-type N            interface type 0..255 (default by the carried protocol: SCTP 1,
                         UDP 4, anything else 0, so the service decodes it as HTTP/2)
  --msg-type N           message type 0..255 (default 0)
  --direction N          direction 0..255 (default 0)
  --timestamp N          the 8-byte timestamp field (default: now, in microseconds since the
                         epoch). The field begins at the direction byte, so:
                           without --direction, N is the whole signed 64-bit field and its top
                           byte is what the service reads as the direction;
                           with --direction D, N must lie in 0..2^56-1 and the field is
                           D * 2^56 + N. The default time is combined with D the same way.
                         The service names its capture files after the field's value:
                         /tmp/ng<value>.pcap and /tmp/pf<value>.pcap.

Sending:
  --to HOST:PORT         destination (default 127.0.0.1:2152; IPv6 as [::1]:2152)
  --count N              times each datagram is sent, one right after another (default 1)
  --rate R               datagrams per second over the whole run; 0 sends as fast as
                         possible (default 0)
  --increment-timestamp  add 1 to the timestamp after every datagram sent, so that each one
                         gets capture files of its own
  --quiet                no line per datagram, only the summary
  --help                 this text

Options take their value as the next argument or after "=" (--teid=7).
Output: one line per datagram, "sent <bytes> bytes <kind> timestamp <value>", where kind is the
sample name or FILE#<packet number>, then a summary line.
Exit status: 0 when everything was sent, 1 when a capture file could not be read or a datagram
could not be sent, 2 for a bad command line.
)";
}

}  // namespace nimbrel::tracegen
