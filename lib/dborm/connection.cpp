// Opening a connection and preparing its session.
#include "lib/dborm/connection.h"

#include <cstring>

#include "lib/dborm/keep_alive.h"

namespace nimbrel::dborm {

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

}  // namespace nimbrel::dborm
