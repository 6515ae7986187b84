/*
 * Builds a short plain-text health answer from a process-wide intake flag and the database's last
 * known state. The status follows the intake flag alone, so a database that is down still answers
 * 200 and shows only in the body. HealthOf gets the flag, the state and the time as arguments and
 * reads no global itself.
 */
#include "nimbrel/metrics/health.h"

#include <fmt/format.h>

#include <atomic>

#include "lib/log/line_safe.h"

namespace nimbrel::metrics {
namespace {

std::atomic<bool> receiving{false};

constexpr unsigned kOk = 200;
constexpr unsigned kUnavailable = 503;

// "2.5 s ago"; a time ahead of now (the clock was set back) reads as 0.
std::string ago(store::DatabaseState::Clock::time_point then,
                store::DatabaseState::Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - then).count();
  return fmt::format("{:.1f} s ago", seconds > 0 ? seconds : 0.0);
}

}  // namespace

// The release store pairs with the acquire load in Receiving, so a thread that reads true also
// sees what was written before this call.
void SetReceiving() { receiving.store(true, std::memory_order_release); }
bool Receiving() { return receiving.load(std::memory_order_acquire); }

const char* DatabaseWord(const store::DatabaseState::Known& database) {
  const std::optional<bool> up = database.up();
  if (!up) return "unknown";
  return *up ? "up" : "down";
}

HealthAnswer HealthOf(bool isReceiving, const store::DatabaseState::Known& database,
                      store::DatabaseState::Clock::time_point now) {
  HealthAnswer answer{isReceiving ? kOk : kUnavailable,
                      isReceiving ? "intake: receiving\n" : "intake: starting\n"};
  std::string& body = answer.body;
  // The branches rely on an up state having lastSuccess and a down one lastFailure.
  const std::optional<bool> up = database.up();
  if (!up) {
    body += "database: unknown, nothing inserted yet\n";
  } else if (*up) {
    body += "database: up, last insert succeeded " + ago(*database.lastSuccess, now) + "\n";
  } else {
    body += "database: down, last insert failed " + ago(*database.lastFailure, now) + ": ";
    // The server's or the network's text, kept to one line.
    log::appendLineSafe(body, database.lastError);
    body += database.lastSuccess ? "; last success " + ago(*database.lastSuccess, now)
                                 : std::string("; no insert has succeeded");
    body += "\n";
  }
  return answer;
}

}  // namespace nimbrel::metrics
