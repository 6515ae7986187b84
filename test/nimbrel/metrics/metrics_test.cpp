// The exposition text, the /health answer and the stats line, from readings made up here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbrel/metrics/exposition.h"
#include "nimbrel/metrics/health.h"
#include "nimbrel/metrics/stats_line.h"
#include "test/support/promtool.h"
#include "test/support/test_env.h"

namespace nimbrel::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = store::DatabaseState::Clock;

// Every count different, so that a value in the wrong place shows.
Snapshot sample() {
  // The database part stays unset, which stands for nothing known yet; a test that needs it sets
  // it on its own copy.
  Snapshot s;
  s.received = 101;
  s.receiveFailed = 1;
  s.queueDropped = 2;
  s.socketDropped = 3;
  s.queued = 4;
  s.busy = 5;
  s.notExtended = 6;
  s.notTrace = 7;
  s.tooShort = 8;
  // One count for each protocol, in the order ngap, http2, pfcp: the 10 here must come out under
  // pass="first", protocol="http2". The second pass uses the same order.
  s.firstPassFailed = {9, 10, 11};
  s.secondPassFailed = {12, 13, 14};
  s.unresolvedFields = 15;
  // Runs, failures and timeouts, in that order, so 17 is the ngap failure count.
  s.ngap = {16, 17, 18};
  s.pfcp = {19, 20, 21};
  // Kept in nanoseconds but exposed in seconds, so this must read 2.5.
  s.slotWaitNanos = 2'500'000'000;
  s.rowsStored = 22;
  s.insertFailures = 23;
  // Upper bounds, then the count of each bucket on its own, then the sum. There is one count more
  // than there are bounds: the last is for values above the highest bound. Here 1 insert took up
  // to 1 ms, 2 more up to 2.5 ms and 3 longer, 7 s in all.
  s.insertNanos = {{1'000'000, 2'500'000}, {1, 2, 3}, 7'000'000'000};
  // The same layout in plain rows, with an empty middle bucket: 4 batches of at most 1 row, none
  // of 2 to 10, and 1 larger.
  s.batchRows = {{1, 10}, {4, 0, 1}, 30};
  s.batch = {.stored = 24, .spooled = 25, .replayed = 26, .dropped = 27};
  s.spoolBytes = 28;
  s.logLinesLost = 29;
  return s;
}

TEST(ExpositionText, ShowsEachCountUnderItsNameAndLabels) {
  const std::string text = ExpositionText(sample());
  // Each expected text ends with its newline, so that a value cannot match as the beginning of a
  // longer one: without it, "total 1" would also be found in "total 101".
  for (const char* line : {
           "nimbrel_datagrams_received_total 101\n",
           "nimbrel_receive_errors_total 1\n",
           "nimbrel_datagrams_dropped_total{reason=\"queue_full\"} 2\n",
           "nimbrel_datagrams_dropped_total{reason=\"receive_buffer_full\"} 3\n",
           "nimbrel_intake_queue_depth 4\n",
           "nimbrel_workers_busy 5\n",
           "nimbrel_datagrams_rejected_total{reason=\"not_extended\"} 6\n",
           "nimbrel_datagrams_rejected_total{reason=\"not_trace\"} 7\n",
           "nimbrel_datagrams_rejected_total{reason=\"too_short\"} 8\n",
           "nimbrel_decode_failures_total{pass=\"first\",protocol=\"ngap\"} 9\n",
           "nimbrel_decode_failures_total{pass=\"first\",protocol=\"http2\"} 10\n",
           "nimbrel_decode_failures_total{pass=\"first\",protocol=\"pfcp\"} 11\n",
           "nimbrel_decode_failures_total{pass=\"second\",protocol=\"ngap\"} 12\n",
           "nimbrel_decode_failures_total{pass=\"second\",protocol=\"http2\"} 13\n",
           "nimbrel_decode_failures_total{pass=\"second\",protocol=\"pfcp\"} 14\n",
           "nimbrel_http2_unresolved_fields_total 15\n",
           "nimbrel_dissector_runs_total{protocol=\"ngap\"} 16\n",
           "nimbrel_dissector_failures_total{protocol=\"ngap\"} 17\n",
           "nimbrel_dissector_timeouts_total{protocol=\"ngap\"} 18\n",
           "nimbrel_dissector_runs_total{protocol=\"pfcp\"} 19\n",
           "nimbrel_dissector_failures_total{protocol=\"pfcp\"} 20\n",
           "nimbrel_dissector_timeouts_total{protocol=\"pfcp\"} 21\n",
           "nimbrel_dissector_wait_seconds_total 2.5\n",
           "nimbrel_rows_stored_total 22\n",
           "nimbrel_insert_failures_total 23\n",
           "nimbrel_spool_bytes 28\n",
           "nimbrel_spooled_records_total 25\n",
           "nimbrel_spool_replayed_records_total 26\n",
           "nimbrel_spool_dropped_records_total 27\n",
           "nimbrel_log_lines_lost_total 29\n",
       }) {
    // EXPECT lets the loop go on, so one run reports every line that is missing.
    EXPECT_THAT(text, HasSubstr(line));
  }
}

// Buckets are cumulative, in base units, and end with +Inf, the sum and the count.
TEST(ExpositionText, ShowsHistogramsCumulativeInBaseUnits) {
  const std::string text = ExpositionText(sample());
  // The separate counts 1, 2, 3 become the running totals 1, 1+2=3 and 3+3=6, so the +Inf bucket
  // equals the count. The bounds and the sum are turned from nanoseconds into seconds: 2'500'000
  // gives 0.0025. The text is matched as one block, which also fixes the order of the lines.
  EXPECT_THAT(text, HasSubstr("# TYPE nimbrel_insert_duration_seconds histogram\n"
                              "nimbrel_insert_duration_seconds_bucket{le=\"0.001\"} 1\n"
                              "nimbrel_insert_duration_seconds_bucket{le=\"0.0025\"} 3\n"
                              "nimbrel_insert_duration_seconds_bucket{le=\"+Inf\"} 6\n"
                              "nimbrel_insert_duration_seconds_sum 7\n"
                              "nimbrel_insert_duration_seconds_count 6\n"));
  // An empty bucket still gets its line and repeats the total so far: 4, 4+0=4, 4+1=5. Rows need
  // no conversion, so bounds and sum appear as they were given.
  EXPECT_THAT(text, HasSubstr("nimbrel_batch_rows_bucket{le=\"1\"} 4\n"
                              "nimbrel_batch_rows_bucket{le=\"10\"} 4\n"
                              "nimbrel_batch_rows_bucket{le=\"+Inf\"} 5\n"
                              "nimbrel_batch_rows_sum 30\n"
                              "nimbrel_batch_rows_count 5\n"));
}

// The database gauges appear once something is known, each timestamp once it happened.
TEST(ExpositionText, ShowsTheDatabaseOnceKnown) {
  Snapshot s = sample();
  EXPECT_THAT(ExpositionText(s), Not(HasSubstr("nimbrel_database_")));
  // Fixed times are used here so that the timestamp can be compared as an exact number.
  s.database.lastSuccess = Clock::time_point(std::chrono::seconds(1'700'000'000));
  EXPECT_THAT(ExpositionText(s), HasSubstr("nimbrel_database_up 1\n"));
  EXPECT_THAT(ExpositionText(s),
              HasSubstr("nimbrel_database_last_success_timestamp_seconds 1700000000\n"));
  // One second after the success, so the failure is the latest outcome and the up gauge turns to 0
  // although a success is known.
  s.database.lastFailure = Clock::time_point(std::chrono::seconds(1'700'000'001));
  const std::string text = ExpositionText(s);
  EXPECT_THAT(text, HasSubstr("nimbrel_database_up 0\n"));
  EXPECT_THAT(text, HasSubstr("nimbrel_database_last_failure_timestamp_seconds 1700000001\n"));
}

TEST(ExpositionText, IsAcceptedByPromtool) {
  Snapshot s = sample();
  // Both times are set so that the database metrics are part of the text being checked.
  s.database.lastSuccess = Clock::now();
  s.database.lastFailure = Clock::now();
  const std::optional<testing::CommandResult> check =
      testing::PromtoolCheckMetrics(ExpositionText(s));
  // No value means that promtool could not be used, and the test is skipped rather than failed.
  if (!check) GTEST_SKIP() << testing::kNoPromtool;
  EXPECT_EQ(check->status, 0) << check->output;
  // Output must be empty as well, so a remark from promtool fails the test even with status 0.
  EXPECT_EQ(check->output, "");
}

// The example alert rules shipped beside the configuration.
TEST(AlertRules, AreAcceptedByPromtool) {
  // The shell's command -v gives a non-zero status when promtool is not on the path.
  if (testing::runCommand("command -v promtool").status != 0) GTEST_SKIP() << testing::kNoPromtool;
  const testing::CommandResult check =
      testing::runCommand("promtool check rules " +
                          testing::shellQuote(testing::SourceDir() + "/etc/nimbrel-alerts.yml"));
  EXPECT_EQ(check.status, 0) << check.output;
  // The number of rules is fixed here, so adding or removing an alert rule means changing this
  // text too.
  EXPECT_THAT(check.output, HasSubstr("SUCCESS: 10 rules found"));
}

// The two times are ages in seconds before the moment of the check; an empty one means that it
// never happened. The name becomes part of the test's name.
struct HealthCase {
  const char* name;
  bool receiving;
  std::optional<int> successSecondsAgo, failureSecondsAgo;
  const char* error;
  unsigned status;
  const char* body;
};

class Health : public ::testing::TestWithParam<HealthCase> {};

TEST_P(Health, AnswersWithTheIntakeAndTheDatabase) {
  const HealthCase& c = GetParam();
  // One reading of the clock serves both the times set below and the call, so an age comes out
  // exact, such as 3.0 s, however slowly the test runs.
  const Clock::time_point now = Clock::now();
  store::DatabaseState::Known database;
  if (c.successSecondsAgo) database.lastSuccess = now - std::chrono::seconds(*c.successSecondsAgo);
  if (c.failureSecondsAgo) database.lastFailure = now - std::chrono::seconds(*c.failureSecondsAgo);
  database.lastError = c.error;
  const HealthAnswer answer = HealthOf(c.receiving, database, now);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.body, c.body);
}

// The status follows the intake alone: 503 while it is starting, 200 once it receives, even with
// the database down. The database line follows the later of the two times: with a success 1 s ago
// and a failure 9 s ago it is up, and the old error is not shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, Health,
    ::testing::Values(
        HealthCase{"starting",
                   false,
                   {},
                   {},
                   "",
                   503,
                   "intake: starting\ndatabase: unknown, nothing inserted yet\n"},
        HealthCase{"nothing stored yet",
                   true,
                   {},
                   {},
                   "",
                   200,
                   "intake: receiving\ndatabase: unknown, nothing inserted yet\n"},
        HealthCase{"up",
                   true,
                   3,
                   {},
                   "",
                   200,
                   "intake: receiving\ndatabase: up, last insert succeeded 3.0 s ago\n"},
        HealthCase{"up again after a failure", true, 1, 9, "old", 200,
                   "intake: receiving\ndatabase: up, last insert succeeded 1.0 s ago\n"},
        // The error is the server's text: kept on one line.
        HealthCase{"down", true, 30, 2, "Error 2003: can't\nconnect", 200,
                   "intake: receiving\ndatabase: down, last insert failed 2.0 s ago: Error 2003: "
                   "can't\\nconnect; last success 30.0 s ago\n"},
        HealthCase{"never up",
                   true,
                   {},
                   2,
                   "refused",
                   200,
                   "intake: receiving\ndatabase: down, last insert failed 2.0 s ago: refused; no "
                   "insert has succeeded\n"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique. Only spaces are replaced here, so a case name with other punctuation would be
      // refused.
      std::string name = info.param.name;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

// Each figure is what happened between the two readings; the "now" part is the later reading.
TEST(StatsLine, GivesTheCountsSinceThePreviousLine) {
  // Both readings start from the same non-zero counts, so a line that showed totals instead of
  // differences would stand out: received would be 1101, not 1000.
  Snapshot before = sample();
  Snapshot now = sample();
  now.received += 1000;
  // Several figures are sums. Rejected is 3+1=4, and decode failed adds both passes and different
  // protocols, 2+1=3.
  now.tooShort += 3;
  now.notTrace += 1;
  now.firstPassFailed[1] += 2;
  now.secondPassFailed[2] += 1;
  now.rowsStored += 990;
  now.insertFailures += 4;
  // Dropped is the sum of these two, 5+6=11, with the parts given in brackets.
  now.queueDropped += 5;
  now.socketDropped += 6;
  // Dissected adds the runs of both protocols, 7+8=15. Only the pfcp failures and timeouts grow,
  // so the line must show 2 and 1, without the ngap totals of 17 and 18.
  now.ngap.runs += 7;
  now.pfcp.runs += 8;
  now.pfcp.failures += 2;
  now.pfcp.timeouts += 1;
  now.batch.spooled += 9;
  now.batch.replayed += 10;
  now.batch.dropped += 11;
  now.logLinesLost += 12;
  // These three are levels, not counts, and are shown as they stand in the later reading: busy
  // goes down from 5 to 3, which as a difference would be -2.
  now.busy = 3;
  now.queued = 40;
  now.spoolBytes = 4096;
  // With a failure and no success known, the line must end with the database down.
  now.database.lastFailure = Clock::now();
  EXPECT_EQ(StatsLine(before, now, std::chrono::seconds(10)),
            "stats 10s: received 1000, rejected 4, decode failed 3, stored 990, insert failed 4, "
            "dropped 11 (queue 5, socket 6), dissected 15 (failed 2, timed out 1), spooled 9, "
            "replayed 10, spool dropped 11, log lines lost 12; now: workers busy 3, queued 40, "
            "spool 4096 bytes, database down");
}

}  // namespace
}  // namespace nimbrel::metrics
