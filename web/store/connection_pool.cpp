/*
 * Lends each database connection to one lease at a time and keeps returned ones for later. take
 * hands out the connection returned last or opens a new one, and the lease's destructor passes it
 * to giveBack. The mutex guards idle_ and is released before open, so a slow handshake does not
 * hold up other threads.
 */
#include "web/store/connection_pool.h"

#include <utility>

namespace nimbrel::web {

ConnectionPool::ConnectionPool(store::ConnectPlan plan, std::size_t maxIdle)
    : plan_(std::move(plan)), maxIdle_(maxIdle) {}

ConnectionPool::Lease::~Lease() {
  // A lease that was moved from or discarded holds no connection and gives nothing back.
  if (pool_ != nullptr && connection_ != nullptr) pool_->giveBack(std::move(connection_));
}

Checked<ConnectionPool::Lease> ConnectionPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<store::Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(connection));
    }
  }
  auto connection = std::make_unique<store::Connection>();
  if (std::optional<store::DbFailure> failure = connection->open(plan_)) return failure->error;
  return Lease(this, std::move(connection));
}

void ConnectionPool::giveBack(std::unique_ptr<store::Connection> connection) {
  std::lock_guard lock(mutex_);
  // With maxIdle_ connections already waiting, this one is not stored and goes with the parameter.
  if (idle_.size() < maxIdle_) idle_.push_back(std::move(connection));
}

}  // namespace nimbrel::web
