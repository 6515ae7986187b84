// The /health answer: 200 while the intake receives, 503 before it does; the body says so and
// gives the database's last known state, as the inserts found it.
#pragma once

#include <chrono>
#include <string>

#include "lib/store/database_state.h"

namespace nimbrel::metrics {

// From now on the intake receives (called once, when the socket is bound and the workers exist).
void SetReceiving();
bool Receiving();

struct HealthAnswer {
  unsigned status = 0;  // HTTP status
  std::string body;
};

// For example "intake: receiving\ndatabase: up, last insert succeeded 2.5 s ago\n".
HealthAnswer HealthOf(bool receiving, const store::DatabaseState::Known& database,
                      store::DatabaseState::Clock::time_point now);

// The state of the database in a few words, as the stats line shows it: up, down or unknown.
const char* DatabaseWord(const store::DatabaseState::Known& database);

}  // namespace nimbrel::metrics
