// Connections of the read-only account, kept open between requests: a page's requests come in
// bursts and a new connection costs a handshake and an authentication each.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/global/checked.h"
#include "lib/store/connect_plan.h"
#include "lib/store/connection.h"

namespace nimbrel::web {

class ConnectionPool {
 public:
  // Keeps at most maxIdle connections open while no request uses them.
  ConnectionPool(store::ConnectPlan plan, std::size_t maxIdle);

  // A connection for one request, given back when the lease goes (unless it broke).
  class Lease {
   public:
    Lease(ConnectionPool* pool, std::unique_ptr<store::Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    ~Lease();
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    MYSQL* handle() const { return connection_->handle(); }
    // The connection failed: it is closed instead of kept.
    void discard() { connection_.reset(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<store::Connection> connection_;
  };

  // An idle connection, or a new one. Fails with the client library's text.
  Checked<Lease> take();

 private:
  void giveBack(std::unique_ptr<store::Connection> connection);

  const store::ConnectPlan plan_;
  const std::size_t maxIdle_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<store::Connection>> idle_;
};

}  // namespace nimbrel::web
