// The batch store of the high-rate mode: records are gathered into batches and stored over a few
// kept connections, one transaction per batch. A batch the database cannot take now (down, slow
// or refusing) goes to the spool and is replayed from there, in order, once the database takes
// rows again; a batch whose commit outcome is unknown is settled by the ledger, so every batch
// is stored exactly once.
//
// What a kill (SIGKILL) of the process can cost: the records held in memory and not yet in the
// spool or committed, that is the batch being gathered, the batches waiting for a connection and
// those in flight: at most (2 x connections + 1) x batchRows records. A batch the database has
// not answered within kCommitTimeoutSeconds goes to the spool, so a stalled database holds no
// record in memory for long. A batch in the spool has been synced to disk (fdatasync) before it
// counts as spooled, so it survives a kill and a crash of the machine alike.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/global/checked.h"
#include "lib/global/mutex.h"
#include "lib/store/batch/spool.h"
#include "lib/store/batch/trace_batch.h"
#include "lib/store/connect_plan.h"

namespace nimbrel::store {

// After drain() begins, connections get this long to store what is held; what is left then goes
// to the spool.
inline constexpr std::chrono::seconds kDrainGrace{5};

// Unless the connection parameters set readTimeout or writeTimeout, a statement whose answer
// takes longer fails and its batch goes to the spool (the ledger settles it if it did commit).
// A batch of 1000 rows commits in tens of milliseconds; ten seconds is a stalled database.
inline constexpr unsigned kCommitTimeoutSeconds = 10;

struct BatchSettings {
  std::size_t connections = 4;                // connections kept open, one sending thread each
  std::size_t batchRows = 1000;               // rows per INSERT at most
  std::chrono::milliseconds batchMillis{20};  // how long a batch waits for more rows at most
  std::string spool;                          // folder of the spool
  std::uint64_t spoolBytes = 1073741824;      // the spool's cap
};

// Records, counted since start.
struct BatchCounts {
  std::uint64_t stored = 0;    // committed by the senders
  std::uint64_t spooled = 0;   // written to the spool
  std::uint64_t replayed = 0;  // committed from the spool (or found committed already)
  std::uint64_t dropped = 0;   // lost: the spool was at its cap, refused them or damaged them
};

class BatchStore {
 public:
  // Opens the spool (a spool left by an earlier run is replayed first) and starts the threads.
  // Connections are opened on first use. Fails when the spool cannot be opened, or when the
  // system refuses the replay thread or the first sending thread; when it refuses a later one,
  // goes on with fewer connections and logs it.
  static Checked<std::unique_ptr<BatchStore>> Start(const ConnectPlan& plan, BatchSettings settings,
                                                    bool showSql);
  // Drains.
  ~BatchStore();
  BatchStore(const BatchStore&) = delete;
  BatchStore& operator=(const BatchStore&) = delete;

  // Takes a copy of record into the batch being gathered. Never waits for the database: when
  // connections.x batches are already waiting, a full batch goes to the spool instead. Safe from
  // many threads.
  void add(const TraceData& record);

  // Stops: what is held is stored within kDrainGrace if the database takes it, the rest is
  // spooled; then the threads end. Records added later are spooled one by one. Returns when all
  // is in the database or the spool: at most kDrainGrace and the disk writes of what was held.
  void drain();

  BatchCounts counts() const;
  // Bytes in the spool now, files left by an earlier run included.
  std::uint64_t spoolBytes() const;

 private:
  struct Link;  // a thread's connection, reachable by drain() to cut it
  BatchStore(const ConnectPlan& plan, BatchSettings settings, bool showSql,
             std::unique_ptr<Spool> spool);
  MaybeError startThreads();
  void sendLoop(Link& link);
  void replayLoop(Link& link);
  bool takeBatch(TraceBatch& batch);
  void send(Link& link, TraceBatch& batch);
  bool replayBatch(Link& link, const TraceBatch& batch);
  void replayFile(Link& link, const SpoolFile& file);
  void toSpool(const TraceBatch& batch);
  bool pauseReplay(std::chrono::milliseconds pause);

  const ConnectPlan plan_;  // with a connect time-out
  const BatchSettings settings_;
  const bool showSql_;
  const std::unique_ptr<Spool> spool_;

  mutable Mutex mutex_;
  CondVar work_;     // a batch is ready, a batch began, or stopping
  CondVar stopped_;  // senders ended, or stopping (for the replayer's pauses)
  std::vector<TraceData> pending_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point pendingSince_ GUARDED_BY(mutex_);
  std::deque<TraceBatch> ready_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;     // drain() has begun
  bool pastGrace_ GUARDED_BY(mutex_) = false;  // the grace is over: spool, do not send
  std::size_t runningSenders_ GUARDED_BY(mutex_) = 0;
  // started: fewer than connections when the system refused threads
  std::size_t senders_ GUARDED_BY(mutex_) = 0;

  std::atomic<std::uint64_t> stored_{0}, spooled_{0}, replayed_{0}, dropped_{0};
  std::vector<std::unique_ptr<Link>> links_;  // senders', then the replayer's
  std::vector<std::thread> threads_;
};

}  // namespace nimbrel::store
