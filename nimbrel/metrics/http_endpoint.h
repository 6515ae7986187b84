// The metrics endpoint: GET /metrics (the counts in the Prometheus text format) and GET /health,
// served by libmicrohttpd on a thread of its own. Answers are built at each request from the
// counts as they are then; a request never waits on a datagram worker.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/global/checked.h"
#include "lib/store/batch/batch_store.h"
#include "nimbrel/metrics/request_deadline.h"

struct MHD_Daemon;

namespace nimbrel::metrics {

// A scraper or a health check needs a few connections at most; a stuck client is let go. One
// address cannot take all the connections, so that a probe from another one is still answered.
inline constexpr unsigned kConnectionLimit = 32;
inline constexpr unsigned kConnectionsPerAddress = 8;
inline constexpr unsigned kConnectionTimeoutSeconds = 10;
// From a connection's start; each connection carries one request (the answer closes it).
inline constexpr std::chrono::seconds kRequestDeadline{10};

class HttpEndpoint {
 public:
  // Listens on addr ("host:port", "[v6 address]:port"; port 0 lets the system pick one) and
  // serves. batchStore is the batch store in batch mode, null in row mode. Fails when addr does
  // not resolve or cannot be bound. One address holds at most kConnectionsPerAddress
  // connections, and a request must arrive whole within kRequestDeadline.
  static Checked<std::unique_ptr<HttpEndpoint>> Start(const std::string& addr,
                                                      const store::BatchStore* batchStore);
  ~HttpEndpoint();  // stops serving
  HttpEndpoint(const HttpEndpoint&) = delete;
  HttpEndpoint& operator=(const HttpEndpoint&) = delete;

  // The address bound, "127.0.0.1:9464", with the port the system picked for port 0.
  const std::string& address() const { return address_; }

 private:
  HttpEndpoint();

  RequestDeadlines deadlines_;  // outlives the daemon, whose callbacks use it
  MHD_Daemon* daemon_ = nullptr;
  std::string address_;
};

}  // namespace nimbrel::metrics
