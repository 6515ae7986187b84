// Names follow the Prometheus conventions: the nimbrel_ prefix, _total on counters, base units
// (seconds, bytes), labels for reasons and protocols.
#include "nimbrel/metrics/exposition.h"

#include <fmt/format.h>

#include <string_view>

#include "lib/global/build_info.h"

namespace nimbrel::metrics {
namespace {

// Durations arrive as whole nanoseconds and are divided by this only when written: 2500000000
// becomes 2.5.
constexpr double kNanosPerSecond = 1e9;

// The three decoders, in the order of DecodeProtocol.
constexpr std::array<std::string_view, kDecodeProtocols> kProtocolNames = {"ngap", "http2", "pfcp"};

// A label value: backslash, double quote and line feed escaped.
std::string labelValue(std::string_view text) {
  // A quote or backslash gets a backslash in front and is then copied itself, so a"b becomes a\"b.
  // A line feed is replaced altogether, since a raw one would end the sample line early.
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    if (c == '\n') {
      escaped.append("\\n");
      continue;
    }
    escaped.push_back(c);
  }
  return escaped;
}

// The duration in double keeps the fraction of a second; system_clock counts from 1970, which is
// what the timestamp gauges promise.
double seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Collects the exposition text in one growing string. A family's header has to come before its
// samples, and the samples of one family have to stay together, so callers finish one family
// before they open the next. Names, help texts and labels are written as given: whatever may hold
// special characters must be escaped beforehand.
class Text {
 public:
  void family(std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name,
                   type);
  }
  // A sample: the name with its labels ("" for none, else "{a=\"b\"}"), and its value.
  template <typename Value>
  void sample(std::string_view name, std::string_view labels, Value value) {
    fmt::format_to(std::back_inserter(out_), "{}{} {}\n", name, labels, value);
  }
  // For a family with exactly one sample and no labels; families split by labels call family()
  // once and then sample() for each label set.
  template <typename Value>
  void single(std::string_view name, std::string_view type, std::string_view help, Value value) {
    family(name, type, help);
    sample(name, "", value);
  }
  // Buckets of whole numbers shown divided by unit (nanoseconds as seconds, rows as rows).
  void histogram(std::string_view name, std::string_view help, const HistogramSnapshot& h,
                 double unit) {
    // buckets must have one entry more than bounds, the last for values above every bound. With
    // bounds 1000000 and 10000000, buckets 3, 2, 1 and a unit of 1e9, the lines read le="0.001" 3,
    // le="0.01" 5 and le="+Inf" 6, and the count is 6.
    family(name, "histogram", help);
    const std::string bucket = fmt::format("{}_bucket", name);
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < h.bounds.size(); ++i) {
      // The snapshot keeps each bucket's own count, but the format wants each le line to include
      // all the smaller ones, hence the running sum.
      cumulative += h.buckets[i];
      sample(bucket, fmt::format("{{le=\"{}\"}}", static_cast<double>(h.bounds[i]) / unit),
             cumulative);
    }
    cumulative += h.buckets.back();
    sample(bucket, "{le=\"+Inf\"}", cumulative);
    sample(fmt::format("{}_sum", name), "", static_cast<double>(h.sum) / unit);
    // Taken from the running sum rather than from a separate counter, so the count always equals
    // the +Inf bucket, as the format requires.
    sample(fmt::format("{}_count", name), "", cumulative);
  }
  // Moves the text out, so this is the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// The two drop reasons relate differently to the received total: a datagram dropped for a full
// queue is counted there too, one dropped by the kernel never was. Adding received and
// receive_buffer_full therefore gives what reached the socket, while adding queue_full as well
// would count those datagrams twice.
void intake(Text& t, const Snapshot& s) {
  t.single("nimbrel_datagrams_received_total", "counter", "Datagrams taken from the UDP socket.",
           s.received);
  t.single("nimbrel_receive_errors_total", "counter", "Receives on the UDP socket that failed.",
           s.receiveFailed);
  t.family("nimbrel_datagrams_dropped_total", "counter",
           "Datagrams lost before handling: the intake queue was full (received, then dropped), "
           "or the socket's receive buffer was full (dropped by the kernel, SO_RXQ_OVFL).");
  t.sample("nimbrel_datagrams_dropped_total", "{reason=\"queue_full\"}", s.queueDropped);
  t.sample("nimbrel_datagrams_dropped_total", "{reason=\"receive_buffer_full\"}", s.socketDropped);
  // Queue depth and busy workers rise and fall, so they are gauges and carry no _total.
  t.single("nimbrel_intake_queue_depth", "gauge",
           "Datagrams waiting in the intake queue for a worker (worker pool only).", s.queued);
  t.single("nimbrel_workers_busy", "gauge", "Workers handling a datagram just now.", s.busy);
}

void decoding(Text& t, const Snapshot& s) {
  t.family("nimbrel_datagrams_rejected_total", "counter",
           "Datagrams the parser turned away: GTP-U E flag clear (not_extended), first extension "
           "header not the trace one (not_trace), trace datagram shorter than its framing "
           "(too_short).");
  t.sample("nimbrel_datagrams_rejected_total", "{reason=\"not_extended\"}", s.notExtended);
  t.sample("nimbrel_datagrams_rejected_total", "{reason=\"not_trace\"}", s.notTrace);
  t.sample("nimbrel_datagrams_rejected_total", "{reason=\"too_short\"}", s.tooShort);
  t.family("nimbrel_decode_failures_total", "counter",
           "Decode passes that failed, so that the record was not stored, by pass and by the "
           "decoder the pass chose.");
  // Both passes are written for every protocol, zeros included, so a series exists before its
  // first failure and a rate over it has a starting point. The index serves the names and both
  // arrays, so all three must keep the same order.
  for (std::size_t i = 0; i < kDecodeProtocols; ++i) {
    t.sample("nimbrel_decode_failures_total",
             fmt::format("{{pass=\"first\",protocol=\"{}\"}}", kProtocolNames[i]),
             s.firstPassFailed[i]);
    t.sample("nimbrel_decode_failures_total",
             fmt::format("{{pass=\"second\",protocol=\"{}\"}}", kProtocolNames[i]),
             s.secondPassFailed[i]);
  }
  t.single("nimbrel_http2_unresolved_fields_total", "counter",
           "HTTP/2 header fields left out of rendered header blocks: they refer to table entries "
           "of the connection's earlier messages.",
           s.unresolvedFields);

  // The entries refer into the snapshot rather than copy it, which is fine as the table does not
  // outlive this call.
  const struct {
    std::string_view protocol;
    const DissectorSnapshot& counts;
  } dissectors[] = {{"ngap", s.ngap}, {"pfcp", s.pfcp}};
  const struct {
    std::string_view name, help;
    // Says which count of a DissectorSnapshot the family shows, so one loop serves all the
    // families; a further count needs only another row.
    std::uint64_t DissectorSnapshot::*member;
  } families[] = {
      {"nimbrel_dissector_runs_total",
       "Dissections of NGAP and PFCP messages (tshark runs or "
       "resident dissector requests).",
       &DissectorSnapshot::runs},
      {"nimbrel_dissector_failures_total",
       "Dissections that failed: the dissector could not start, failed, crashed or timed out.",
       &DissectorSnapshot::failures},
      {"nimbrel_dissector_timeouts_total",
       "Dissections killed at dissector.timeout (also counted as failures).",
       &DissectorSnapshot::timeouts},
  };
  // Families outside, dissectors inside: the other way round would scatter a family's samples
  // among different headers. Three families times two dissectors give six samples.
  for (const auto& f : families) {
    t.family(f.name, "counter", f.help);
    for (const auto& d : dissectors) {
      t.sample(f.name, fmt::format("{{protocol=\"{}\"}}", d.protocol), d.counts.*f.member);
    }
  }
  t.single("nimbrel_dissector_wait_seconds_total", "counter",
           "Time dissections spent waiting for a free run slot or resident dissector.",
           static_cast<double>(s.slotWaitNanos) / kNanosPerSecond);
}

void store(Text& t, const Snapshot& s) {
  t.single("nimbrel_rows_stored_total", "counter",
           "Rows committed to trace_data: row inserts, batches and replays from the spool.",
           s.rowsStored);
  t.single("nimbrel_insert_failures_total", "counter",
           "Inserts that failed: a row insert (the record is lost) or a batch transaction or "
           "connection attempt (the batch goes to the spool).",
           s.insertFailures);
  // The snapshot's bounds and sum are in nanoseconds; the unit turns both into seconds, while the
  // bucket counts stay as they are.
  t.histogram("nimbrel_insert_duration_seconds",
              "Time one insert took: a row insert with its connection, or a batch transaction.",
              s.insertNanos, kNanosPerSecond);
  // A unit of 1 leaves the row numbers unchanged.
  t.histogram("nimbrel_batch_rows", "Rows per committed batch (store.mode batch).", s.batchRows, 1);
  t.single("nimbrel_spool_bytes", "gauge", "Bytes in the spool folder waiting to be replayed.",
           s.spoolBytes);
  t.single("nimbrel_spooled_records_total", "counter",
           "Records written to the spool because the database could not take them.",
           s.batch.spooled);
  t.single("nimbrel_spool_replayed_records_total", "counter",
           "Records replayed from the spool into the database.", s.batch.replayed);
  t.single("nimbrel_spool_dropped_records_total", "counter",
           "Records lost because the spool was at its cap, refused them or found them damaged.",
           s.batch.dropped);
  // An empty up() leaves the gauge out altogether, so an unknown state is shown neither as a
  // working database nor as a failed one.
  if (const std::optional<bool> up = s.database.up()) {
    t.single("nimbrel_database_up", "gauge",
             "1 when the database's last insert succeeded, 0 when it failed.", *up ? 1 : 0);
  }
  // Left out while there has been no success, as a 0 would read as a success in 1970. The last
  // failure below is treated the same way.
  if (s.database.lastSuccess) {
    t.single("nimbrel_database_last_success_timestamp_seconds", "gauge",
             "When an insert last succeeded, in seconds since 1970.",
             seconds(*s.database.lastSuccess));
  }
  if (s.database.lastFailure) {
    t.single("nimbrel_database_last_failure_timestamp_seconds", "gauge",
             "When an insert last failed, in seconds since 1970.",
             seconds(*s.database.lastFailure));
  }
}

}  // namespace

// Each helper appends its families to the same Text, and apart from the build's version the values
// come from the one snapshot passed in.
std::string ExpositionText(const Snapshot& snapshot) {
  Text t;
  t.family("nimbrel_build_info", "gauge", "The running build; the value is always 1.");
  // The version travels as a label because a sample's value must be a number. It is the one label
  // value that is not fixed in this code or formatted from a number, so it alone goes through
  // labelValue.
  t.sample("nimbrel_build_info", fmt::format("{{version=\"{}\"}}", labelValue(global::Version)), 1);
  intake(t, snapshot);
  decoding(t, snapshot);
  store(t, snapshot);
  t.single("nimbrel_log_lines_lost_total", "counter",
           "Log lines that could not be written (file not opened, write failed).",
           snapshot.logLinesLost);
  return t.take();
}

}  // namespace nimbrel::metrics
