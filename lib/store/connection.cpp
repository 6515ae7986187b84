// Opening a connection and preparing its session; keepalive on its socket; error texts and the
// retry rule. The client library offers no keepalive setting but lets the caller do its socket
// waits (MARIADB_OPT_IO_WAIT); the first wait is where keepalive goes on, for the handshake too.
#include "lib/store/connection.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace nimbrel::store {
namespace {

// "Server has gone away" is set when writing a command fails, that is before the server got it;
// "lost connection" is set when reading fails, so after a command it may have been executed.
bool retrySafe(unsigned number, Stage stage) {
  if (number == CR_SERVER_GONE_ERROR) return true;
  const bool lost = number == CR_SERVER_LOST || number == CR_SERVER_LOST_EXTENDED;
  return lost && stage == Stage::kBeforeInsert;
}

bool clientError(unsigned number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) ||
         (number >= CER_MIN_ERROR && number <= CR_MARIADB_LAST_ERROR);
}

std::atomic<int> idleSeconds{0};

// The socket of the connection this thread opened last, once keepalive is on for it: its later
// waits need no system call to find that out. A connection's first wait is in its connect, on
// the thread that opens it, after enableKeepAlive has cleared this, so a socket number that the
// system hands out again is never taken for the one before it.
thread_local my_socket keptAlive = -1;

void turnKeepAliveOn(my_socket socket) {
  if (socket == keptAlive) return;
  const int idle = idleSeconds.load(std::memory_order_relaxed);
  int on = 0;
  socklen_t size = sizeof on;
  if (idle <= 0 || getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, &size) != 0) return;
  if (on == 0) {
    on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  }
  keptAlive = socket;
}

// The library's own wait, with keepalive turned on first: a timeout of 0 waits without limit, a
// wait that times out returns 0 with errno ETIMEDOUT.
int waitOnSocket(my_socket socket, my_bool isRead, int timeoutMs) {
  turnKeepAliveOn(socket);
  pollfd wanted{socket, static_cast<short>(isRead ? POLLIN : POLLOUT), 0};
  int ready = 0;
  do {
    ready = poll(&wanted, 1, timeoutMs == 0 ? -1 : timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = ETIMEDOUT;
  return ready;
}

}  // namespace

Error errorText(unsigned number, const char* sqlstate, const char* message) {
  if (clientError(number)) return Error(message);
  if (sqlstate == nullptr || *sqlstate == '\0') {
    return Error(fmt::format("Error {}: {}", number, message));
  }
  return Error(fmt::format("Error {} ({}): {}", number, sqlstate, message));
}

DbFailure connectionFailure(MYSQL* conn, Stage stage) {
  const unsigned number = mysql_errno(conn);
  return {errorText(number, mysql_sqlstate(conn), mysql_error(conn)), retrySafe(number, stage)};
}

DbFailure statementFailure(MYSQL_STMT* stmt, Stage stage) {
  const unsigned number = mysql_stmt_errno(stmt);
  return {errorText(number, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)),
          retrySafe(number, stage)};
}

void enableKeepAlive(MYSQL* conn, unsigned idle) {
  idleSeconds.store(static_cast<int>(idle), std::memory_order_relaxed);
  keptAlive = -1;
  if (idle == 0) return;
  int (*wait)(my_socket, my_bool, int) = waitOnSocket;
  mysql_optionsv(conn, MARIADB_OPT_IO_WAIT, wait);
}

Connection::~Connection() {
  if (conn_ != nullptr) mysql_close(conn_);
}

std::optional<DbFailure> Connection::open(const ConnectPlan& plan) {
  if (plan.refusal) return DbFailure{*plan.refusal, false};
  conn_ = mysql_init(nullptr);
  if (conn_ == nullptr) return DbFailure{Error("out of memory for a database connection"), false};

  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(conn_, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, plan.handshakeCharset.c_str());
  // The service never loads files, so a server may not ask for one either.
  const unsigned noLocalFiles = 0;
  mysql_optionsv(conn_, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
  if (plan.connectTimeout > 0) {
    mysql_optionsv(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &plan.connectTimeout);
  }
  if (plan.readTimeout > 0) mysql_optionsv(conn_, MYSQL_OPT_READ_TIMEOUT, &plan.readTimeout);
  if (plan.writeTimeout > 0) mysql_optionsv(conn_, MYSQL_OPT_WRITE_TIMEOUT, &plan.writeTimeout);
  enableKeepAlive(conn_, plan.keepAliveIdle);

  if (mysql_real_connect(conn_, plan.host.c_str(), plan.user.c_str(), plan.password.c_str(),
                         plan.database.empty() ? nullptr : plan.database.c_str(), plan.port,
                         nullptr, 0) == nullptr) {
    return connectionFailure(conn_, Stage::kBeforeInsert);
  }
  if (std::optional<DbFailure> failure = setCharset(plan)) return failure;
  if (!plan.setVariables.empty() &&
      mysql_real_query(conn_, plan.setVariables.data(), plan.setVariables.size()) != 0) {
    return connectionFailure(conn_, Stage::kBeforeInsert);
  }
  return std::nullopt;
}

std::optional<DbFailure> Connection::setCharset(const ConnectPlan& plan) {
  std::optional<DbFailure> failure;
  for (const SessionCharset& charset : plan.charsets) {
    if (mysql_real_query(conn_, charset.statement.data(), charset.statement.size()) == 0) {
      // Escaping follows the client library's idea of the connection's character set. The
      // library learns of the change only when the server tracks character_set_client, so set
      // it here as its own character set call would.
      if (charset.escaping != nullptr &&
          std::strcmp(conn_->charset->csname, charset.escaping->csname) != 0) {
        conn_->charset = charset.escaping;
      }
      return std::nullopt;
    }
    failure = connectionFailure(conn_, Stage::kBeforeInsert);
    if (failure->retry) return failure;  // the connection broke: no use trying further names
  }
  return failure;
}

}  // namespace nimbrel::store
