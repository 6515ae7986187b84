// A TCP proxy in front of a MariaDB server that breaks the first COMMIT a client sends, so that
// the client cannot know whether its transaction was committed, or refuses it as a Galera node
// refuses a transaction that failed certification, or rolls it back behind an OK as a Galera
// node did for a transaction that a schema change of the table had aborted.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::testing {

class CommitCuttingProxy {
 public:
  enum class Cut {
    kAfterCommit,   // COMMIT reaches the server; its answer is withheld and both ends closed
    kBeforeCommit,  // both ends closed instead of forwarding COMMIT
    // COMMIT is not forwarded; the client gets the error a Galera node answers a transaction that
    // failed certification (1213, deadlock) and the connection stays open
    kRefuseCommit,
    // ROLLBACK is forwarded instead of COMMIT; the client gets the server's OK to it
    kRollBackBehindAnOk,
  };

  // Listens on 127.0.0.1 and forwards every connection to 127.0.0.1:serverPort.
  CommitCuttingProxy(std::string serverPort, Cut cut);
  ~CommitCuttingProxy();
  CommitCuttingProxy(const CommitCuttingProxy&) = delete;
  CommitCuttingProxy& operator=(const CommitCuttingProxy&) = delete;

  std::string port() const { return std::to_string(port_); }
  // Commits cut so far: 0 or 1.
  int cuts() const { return cuts_.load(); }

 private:
  void acceptLoop();
  void pump(int client, int server);

  const std::string serverPort_;
  const Cut cut_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> cuts_{0};
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace nimbrel::testing
