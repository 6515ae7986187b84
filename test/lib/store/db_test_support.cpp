#include "test/lib/store/db_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace nimbrel::testing {
namespace {

// The process id and a number below 1000000, as user names are shared by everything that runs
// against the same server.
std::string randomSuffix() {
  std::random_device random;
  return std::to_string(getpid()) + "_" + std::to_string(random() % 1000000);
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
int listenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in address is zero, so bind lets the system choose one, and getsockname then writes
  // the choice back into address.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

RootSession::RootSession(const std::string& serverDir) : conn_(mysql_init(nullptr)) {
  // Takes effect at connect, so it must come before mysql_real_connect.
  mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const std::string socket = serverDir + "/mysqld.sock";
  if (mysql_real_connect(conn_, "localhost", "root", "", nullptr, 0, socket.c_str(), 0) ==
      nullptr) {
    // The text is copied before mysql_close frees the handle it belongs to. The handle is closed
    // here because no destructor runs for a constructor that throws.
    const std::string error = mysql_error(conn_);
    mysql_close(conn_);
    throw std::runtime_error("root connection failed: " + error);
  }
}

RootSession::~RootSession() { mysql_close(conn_); }

void RootSession::exec(const std::string& sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    throw std::runtime_error(sql + ": " + mysql_error(conn_));
  }
  // Drain a result the statement may have, so the session stays usable.
  if (MYSQL_RES* result = mysql_store_result(conn_)) mysql_free_result(result);
}

std::vector<std::vector<std::optional<std::string>>> RootSession::rows(const std::string& sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    throw std::runtime_error(sql + ": " + mysql_error(conn_));
  }
  // Fetches the whole result at once, which leaves the session free for the next statement.
  MYSQL_RES* result = mysql_store_result(conn_);
  if (result == nullptr) throw std::runtime_error(sql + ": no result");
  std::vector<std::vector<std::optional<std::string>>> out;
  const unsigned columns = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    // Values may hold zero bytes, as raw_msg can, so the length comes from the server and not from
    // a terminator.
    const unsigned long* lengths = mysql_fetch_lengths(result);
    auto& values = out.emplace_back();
    for (unsigned i = 0; i < columns; ++i) {
      // SQL NULL becomes an empty optional, distinct from an empty string.
      if (row[i] == nullptr) {
        values.emplace_back();
      } else {
        values.emplace_back(std::string(row[i], lengths[i]));
      }
    }
  }
  mysql_free_result(result);
  return out;
}

std::optional<TraceData> RootSession::traceRow(const std::string& database, std::int64_t id) {
  // The column order is the order of the row indexes below; change both together.
  const auto found = rows(
      "SELECT id, task_id, imsi, msisdn, src_addr, dst_addr, if_type, msg_type, msg_direct, "
      "length, timestamp, raw_msg, dec_msg FROM `" +
      database + "`.trace_data WHERE id = " + std::to_string(id));
  // No row, or more than one with this id, gives no record.
  if (found.size() != 1) return std::nullopt;
  const auto& row = found[0];
  // The conversions below dereference every column, so a NULL is reported here first.
  for (const auto& value : row) {
    if (!value) throw std::runtime_error("NULL in trace_data row " + std::to_string(id));
  }
  TraceData record;
  record.ID = std::stoll(*row[0]);
  record.TaskID = std::stoll(*row[1]);
  record.Imsi = *row[2];
  record.Msisdn = *row[3];
  record.SrcAddr = *row[4];
  record.DstAddr = *row[5];
  record.IfType = std::stoll(*row[6]);
  record.MsgType = std::stoll(*row[7]);
  record.MsgDirect = std::stoll(*row[8]);
  record.Length = std::stoll(*row[9]);
  record.Timestamp = std::stoll(*row[10]);
  record.RawMsg.assign(row[11]->begin(), row[11]->end());
  record.DecMsg = *row[12];
  return record;
}

// userstat must be on before the user logs in, or the logins are not counted. The user may insert
// but not read, and the root session must outlive this object, which keeps a reference to it.
DedicatedUser::DedicatedUser(RootSession& root, const std::string& database)
    : root_(root), name_("dborm_" + randomSuffix()), password_("pw-" + randomSuffix()) {
  root_.exec("SET GLOBAL userstat = 1");
  root_.exec("CREATE USER '" + name_ + "'@'127.0.0.1' IDENTIFIED BY '" + password_ + "'");
  root_.exec("GRANT INSERT ON `" + database + "`.* TO '" + name_ + "'@'127.0.0.1'");
}

DedicatedUser::~DedicatedUser() {
  try {
    // An exception that left a destructor would end the test program, so a failed drop is ignored.
    root_.exec("DROP USER '" + name_ + "'@'127.0.0.1'");
  } catch (const std::exception&) {
  }
}

long DedicatedUser::logins() {
  const auto found =
      root_.rows("SELECT TOTAL_CONNECTIONS FROM information_schema.USER_STATISTICS WHERE USER = '" +
                 name_ + "'");
  // A user who has not logged in has no row in the statistics, which counts as 0.
  return found.empty() || !found[0][0] ? 0 : std::stol(*found[0][0]);
}

// Accepts each connection, holds it for the given time and closes it without a greeting, so the
// client loses it during the handshake.
DroppingPeer::DroppingPeer(std::chrono::milliseconds hold) {
  fd_ = listenOnLoopback(port_);
  thread_ = std::thread([this, hold] {
    while (true) {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;  // the listening socket was shut down
      ++accepted_;
      countOpen(+1);
      // A thread for each connection keeps the accept loop running meanwhile; otherwise
      // connections held at the same time would not be counted together.
      holders_.emplace_back([this, conn, hold] {
        std::this_thread::sleep_for(hold);
        countOpen(-1);  // before the close, so the client cannot connect anew before
        close(conn);
      });
    }
  });
}

DroppingPeer::~DroppingPeer() {
  // The shutdown makes the waiting accept fail. The accepting thread is joined before the holders,
  // because it is the one that adds to them.
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  for (std::thread& holder : holders_) holder.join();
  close(fd_);
}

int DroppingPeer::mostAtOnce() {
  std::lock_guard lock(mutex_);
  return most_;
}

void DroppingPeer::countOpen(int change) {
  std::lock_guard lock(mutex_);
  open_ += change;
  // The peak stays when connections close: two open, one closed and one more opened still gives 2.
  most_ = std::max(most_, open_);
}

// Nothing calls accept. The system completes the TCP connection from the listen queue, so a client
// connects and then waits for a greeting.
SilentPeer::SilentPeer() { fd_ = listenOnLoopback(port_); }

SilentPeer::~SilentPeer() { close(fd_); }

VanishingPeer::VanishingPeer() {
  fd_ = listenOnLoopback(port_);
  thread_ = std::thread([this] {
    while (true) {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;  // the listening socket was shut down
      // Closed in repair mode, a socket goes without sending anything.
      const int on = 1;
      // Repair mode needs a privilege. Without it the close is an ordinary one that the client
      // notices, so the failure is counted for supported().
      if (setsockopt(conn, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) ++unsupported_;
      close(conn);
    }
  });
}

VanishingPeer::~VanishingPeer() {
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  close(fd_);
}

bool VanishingPeer::supported() const {
  // Tries repair mode on a socket of its own, so a test can ask before it connects. If no socket
  // can be made, setsockopt fails too and the answer is false.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  const bool repairable = setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) == 0;
  close(fd);
  return repairable && unsupported_.load() == 0;
}

std::string FreePort() {
  // Below the ephemeral range, so that no outgoing connection takes the port meanwhile.
  std::random_device random;
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Gives 20000 to 31999.
    const int port = 20000 + static_cast<int>(random() % 12000);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free =
        fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Closed before returning, so that nothing holds the port when the caller uses it.
    if (fd >= 0) close(fd);
    if (free) return std::to_string(port);
  }
  throw std::runtime_error("no free port");
}

// Parses the parameters and builds the plan as one step. An error is recorded as a test failure
// and an empty plan returned, so callers check HasFailure() before they use it.
store::ConnectPlan PlanFor(const std::string& user, const std::string& password,
                           const std::string& host, const std::string& port,
                           const std::string& name, const std::string& connParam) {
  const Checked<store::ConnParams> params = store::parseConnParams(connParam);
  if (!params) {
    ADD_FAILURE() << connParam << ": " << params.error().message();
    return {};
  }
  Checked<store::ConnectPlan> plan =
      store::makeConnectPlan(user, password, host, port, name, *params);
  if (!plan) {
    ADD_FAILURE() << plan.error().message();
    return {};
  }
  return *std::move(plan);
}

}  // namespace nimbrel::testing
