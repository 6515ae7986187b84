// TCP keepalive on the client library's connections, so that a connection whose server side has
// vanished without a word ends with an error instead of waiting for ever.
#pragma once

#include <mysql.h>

namespace nimbrel::dborm {

// The usual MySQL client default (Go's driver among them): a probe after 15 s of silence.
inline constexpr unsigned kKeepAliveIdleSeconds = 15;

// Makes every wait of conn on its socket turn TCP keepalive on first: probes after idleSeconds
// of silence and then every idleSeconds, with the system's count of unanswered probes. Waits
// without a time limit stay so: a server that is there but slow is waited for as before; one
// whose end of the connection is gone (a handshake dropped by a full accept queue, a host that
// went away) answers a probe with a reset, or none, and the wait fails. 0 leaves keepalive off.
// Call before mysql_real_connect. The idle time is process-wide: the last call sets it.
void enableKeepAlive(MYSQL* conn, unsigned idleSeconds);

}  // namespace nimbrel::dborm
