// The batcher, its sending threads, the replay of the spool and the drain.
#include "lib/store/batch/batch_store.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <system_error>

#include "lib/global/whole_file.h"
#include "lib/log/logger.h"
#include "lib/store/batch/batch_insert.h"
#include "lib/store/batch/spool_batch.h"
#include "lib/store/batch/spool_frame.h"
#include "lib/store/connection.h"
#include "lib/store/database_state.h"
#include "lib/store/store_counts.h"

namespace nimbrel::store {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connection that failed is tried again after a pause that doubles up to the longest.
constexpr milliseconds kFirstPause{100};
constexpr milliseconds kLongestPause{5000};

// Without a connect time-out of its own, a connection here gives up after this long, so that a
// drain never waits on a server that accepts and then says nothing.
constexpr unsigned kConnectTimeoutSeconds = 5;

// How often the replayer looks at the spool when it has nothing to do, and prunes the ledger.
constexpr milliseconds kReplayIdle{200};
constexpr std::chrono::seconds kPruneEvery{60};

// One batch transaction, timed and counted, its outcome kept as the database's state.
BatchInsertResult countedInsert(MYSQL* conn, const TraceBatch& batch, std::size_t maxRows,
                                bool echo) {
  const auto started = Clock::now();
  BatchInsertResult result = insertBatch(conn, batch, maxRows, echo, batchFormFor(conn));
  StoreCounts& counts = storeCounts();
  counts.insertNanos.observe(
      static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - started).count()));
  if (result.outcome == BatchOutcome::kFailed) {
    counts.insertFailures.add();
    databaseState().failed(result.failure->error);
    return result;
  }
  databaseState().succeeded();
  if (result.outcome == BatchOutcome::kStored) counts.batchRows.observe(batch.records.size());
  return result;
}

ConnectPlan batchPlan(const ConnectPlan& plan) {
  ConnectPlan copy = plan;
  if (copy.connectTimeout == 0) copy.connectTimeout = kConnectTimeoutSeconds;
  if (copy.readTimeout == 0) copy.readTimeout = kCommitTimeoutSeconds;
  if (copy.writeTimeout == 0) copy.writeTimeout = kCommitTimeoutSeconds;
  return copy;
}

}  // namespace

struct BatchStore::Link {
  Mutex mutex;  // held while conn is replaced, so that drain() never cuts a closed one
  std::unique_ptr<Connection> conn;  // read without the lock only by the link's own thread
  milliseconds pause{0};
  Clock::time_point retryAt{};

  // An open connection, or null while the pause after a failure lasts or a new one fails.
  MYSQL* connect(const ConnectPlan& plan, bool& fresh) {
    fresh = false;
    if (conn) return conn->handle();
    if (Clock::now() < retryAt) return nullptr;
    auto opened = std::make_unique<Connection>();
    if (std::optional<DbFailure> failure = opened->open(plan)) {
      storeCounts().insertFailures.add();
      databaseState().failed(failure->error);
      log::Error("Failed to insert table trace_data:", failure->error);
      failed();
      return nullptr;
    }
    MutexLock lock(mutex);
    conn = std::move(opened);
    fresh = true;
    return conn->handle();
  }
  void failed() {
    close();
    pause = std::min(kLongestPause, pause == milliseconds{0} ? kFirstPause : pause * 2);
    retryAt = Clock::now() + pause;
  }
  void succeeded() { pause = milliseconds{0}; }
  void close() {
    MutexLock lock(mutex);
    conn.reset();
  }
  // Makes a statement in flight fail at once; the thread then closes the connection itself.
  void cut() {
    MutexLock lock(mutex);
    if (conn) ::shutdown(static_cast<int>(mysql_get_socket(conn->handle())), SHUT_RDWR);
  }
};

Checked<std::unique_ptr<BatchStore>> BatchStore::Start(const ConnectPlan& plan,
                                                       BatchSettings settings, bool showSql) {
  settings.connections = std::max<std::size_t>(settings.connections, 1);
  settings.batchRows = std::max<std::size_t>(settings.batchRows, 1);
  Checked<std::unique_ptr<Spool>> spool = Spool::Open(settings.spool, settings.spoolBytes);
  if (!spool) return spool.error();
  std::unique_ptr<BatchStore> store(
      new BatchStore(plan, std::move(settings), showSql, *std::move(spool)));
  if (MaybeError refused = store->startThreads()) return *refused;
  return store;
}

BatchStore::BatchStore(const ConnectPlan& plan, BatchSettings settings, bool showSql,
                       std::unique_ptr<Spool> spool)
    : plan_(batchPlan(plan)),
      settings_(std::move(settings)),
      showSql_(showSql),
      spool_(std::move(spool)) {
  log::Infof(
      "batch store: {} connections, at most {} rows per batch after {} ms, spool {} ({} bytes "
      "to replay, cap {})",
      settings_.connections, settings_.batchRows, settings_.batchMillis.count(), settings_.spool,
      spool_->bytes(), settings_.spoolBytes);
  for (std::size_t i = 0; i <= settings_.connections; ++i)
    links_.push_back(std::make_unique<Link>());
}

MaybeError BatchStore::startThreads() {
  try {
    threads_.emplace_back([this] { replayLoop(*links_.back()); });
  } catch (const std::system_error& e) {
    return Error(fmt::format("cannot start the spool's replay thread: {}", e.what()));
  }
  for (std::size_t i = 0; i < settings_.connections; ++i) {
    MutexLock lock(mutex_);
    ++runningSenders_;
    lock.unlock();
    try {
      threads_.emplace_back([this, i] { sendLoop(*links_[i]); });
    } catch (const std::system_error& e) {
      lock.lock();
      --runningSenders_;
      lock.unlock();
      if (i == 0) return Error(fmt::format("cannot start a connection's thread: {}", e.what()));
      // Fewer connections store less per second, but every batch still gets stored or spooled.
      log::Errorf(
          "batch store: the system refused a thread: {}; going on with {} of {} connections",
          e.what(), i, settings_.connections);
      break;
    }
  }
  MutexLock lock(mutex_);
  senders_ = runningSenders_;
  return std::nullopt;
}

BatchStore::~BatchStore() { drain(); }

void BatchStore::add(const TraceData& record) {
  TraceData copy = record;
  MutexLock lock(mutex_);
  if (closed_) {
    lock.unlock();
    toSpool(TraceBatch{newBatchId(), {std::move(copy)}});
    return;
  }
  if (pending_.empty()) {
    pendingSince_ = Clock::now();
    work_.notifyOne();  // a sender starts the batch's clock
  }
  pending_.push_back(std::move(copy));
  if (pending_.size() < settings_.batchRows) return;
  TraceBatch batch{newBatchId(), std::move(pending_)};
  pending_.clear();
  if (ready_.size() < senders_) {
    ready_.push_back(std::move(batch));
    work_.notifyOne();
    return;
  }
  // Every connection is busy and as many batches wait: the database is slower than the stream.
  lock.unlock();
  toSpool(batch);
}

bool BatchStore::takeBatch(TraceBatch& batch) {
  MutexLock lock(mutex_);
  for (;;) {
    if (!ready_.empty()) {
      batch = std::move(ready_.front());
      ready_.pop_front();
      return true;
    }
    if (!pending_.empty() && (closed_ || Clock::now() >= pendingSince_ + settings_.batchMillis)) {
      batch = TraceBatch{newBatchId(), std::move(pending_)};
      pending_.clear();
      return true;
    }
    if (closed_) return false;
    if (pending_.empty()) {
      work_.wait(lock);
    } else {
      work_.waitUntil(lock, pendingSince_ + settings_.batchMillis);
    }
  }
}

void BatchStore::sendLoop(Link& link) {
  TraceBatch batch;
  while (takeBatch(batch)) send(link, batch);
  link.close();
  MutexLock lock(mutex_);
  --runningSenders_;
  stopped_.notifyAll();
}

void BatchStore::send(Link& link, TraceBatch& batch) {
  // A kept connection may have been closed by the server meanwhile: one more try on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      MutexLock lock(mutex_);
      if (pastGrace_) break;
    }
    bool fresh = false;
    MYSQL* conn = link.connect(plan_, fresh);
    if (conn == nullptr) break;
    const BatchInsertResult result = countedInsert(conn, batch, settings_.batchRows, showSql_);
    if (result.outcome != BatchOutcome::kFailed) {
      link.succeeded();
      stored_ += batch.records.size();
      return;
    }
    log::Error("Failed to insert table trace_data:", result.failure->error);
    if (fresh) {
      link.failed();
      break;
    }
    link.close();
  }
  toSpool(batch);
}

void BatchStore::toSpool(const TraceBatch& batch) {
  const SpoolAppendResult result = spool_->append(batch);
  if (result.outcome == SpoolAppend::kStored) {
    spooled_ += batch.records.size();
    return;
  }
  dropped_ += batch.records.size();
  const std::uint64_t dropped = dropped_.load();
  if (result.outcome == SpoolAppend::kFull) {
    log::Errorf("spool {} is at its cap of {} bytes: {} records dropped, {} in all",
                settings_.spool, settings_.spoolBytes, batch.records.size(), dropped);
  } else {
    log::Errorf("spool {} refused a batch: {}: {} records dropped, {} in all", settings_.spool,
                *result.error, batch.records.size(), dropped);
  }
}

bool BatchStore::pauseReplay(milliseconds pause) {
  MutexLock lock(mutex_);
  return !stopped_.waitFor(lock, pause, [this]() REQUIRES(mutex_) { return closed_; });
}

bool BatchStore::replayBatch(Link& link, const TraceBatch& batch) {
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (closed_) return false;
    }
    bool fresh = false;
    if (MYSQL* conn = link.connect(plan_, fresh)) {
      const BatchInsertResult result = countedInsert(conn, batch, settings_.batchRows, showSql_);
      if (result.outcome != BatchOutcome::kFailed) {
        link.succeeded();
        replayed_ += batch.records.size();
        return true;
      }
      log::Error("Failed to insert table trace_data:", result.failure->error);
      link.failed();
    }
    if (!pauseReplay(std::max(link.pause, kFirstPause))) return false;
  }
}

void BatchStore::replayFile(Link& link, const SpoolFile& file) {
  const Checked<std::string> content = readWholeFile(file.path);
  if (!content) {
    log::Error("spool: cannot replay", content.error());
    pauseReplay(kLongestPause);
    return;
  }
  SpoolFrameReader reader(*content);
  std::uint64_t batches = 0, records = 0, goodBytes = 0, undecoded = 0;
  while (std::optional<std::span<const std::uint8_t>> payload = reader.next()) {
    std::optional<TraceBatch> batch = decodeSpoolBatch(*payload);
    if (!batch) {
      log::Errorf("spool {}: a record that is not a batch is skipped", file.path);
      undecoded += spoolBatchCount(*payload).value_or(1);
      continue;
    }
    // Stopped: the file stays and is replayed from its start next time; the ledger knows what
    // is stored already.
    if (!replayBatch(link, *batch)) return;
    ++batches;
    records += batch->records.size();
    goodBytes += kSpoolFrameHeaderSize + payload->size();
  }
  const std::size_t damagedBytes = reader.skippedBytes() + reader.tailBytes();
  if (damagedBytes == 0 && undecoded == 0) {
    spool_->remove(file);
    log::Infof("spool {}: replayed {} batches, {} records", file.path, batches, records);
    return;
  }
  // What damage cost is counted as dropped, and the file is kept for a person to look at.
  const std::uint64_t lost =
      undecoded + (damagedBytes == 0 ? 0 : recordsLostIn(reader.damaged(), records, goodBytes));
  dropped_ += lost;
  const Checked<std::string> aside = spool_->keepAside(file);
  log::Errorf(
      "spool {}: replayed {} batches, {} records; {} damaged bytes skipped, {} records lost, {} "
      "dropped in all; {}",
      file.path, batches, records, damagedBytes, lost, dropped_.load(),
      aside ? "the file is kept as " + *aside : "the file is removed: " + aside.error().message());
}

void BatchStore::replayLoop(Link& link) {
  Clock::time_point nextPrune = Clock::now();
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (closed_) break;
    }
    if (std::optional<SpoolFile> file = spool_->oldest()) {
      replayFile(link, *file);
      continue;
    }
    if (Clock::now() >= nextPrune) {
      nextPrune = Clock::now() + kPruneEvery;
      bool fresh = false;
      if (MYSQL* conn = link.connect(plan_, fresh)) {
        if (pruneBatchLedger(conn)) link.failed();
      }
    }
    if (!pauseReplay(kReplayIdle)) break;
  }
  link.close();
}

void BatchStore::drain() {
  MutexLock lock(mutex_);
  if (closed_) return;
  closed_ = true;
  work_.notifyAll();
  stopped_.notifyAll();
  if (!stopped_.waitFor(lock, kDrainGrace,
                        [this]() REQUIRES(mutex_) { return runningSenders_ == 0; })) {
    pastGrace_ = true;  // from now on, senders spool what they take
    lock.unlock();
    for (const std::unique_ptr<Link>& link : links_) link->cut();
  } else {
    lock.unlock();
    links_.back()->cut();  // the replayer's batch in flight stays in its file
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  const BatchCounts done = counts();
  log::Infof("batch store stopped: {} records stored, {} spooled, {} replayed, {} dropped",
             done.stored, done.spooled, done.replayed, done.dropped);
}

std::uint64_t BatchStore::spoolBytes() const { return spool_->bytes(); }

BatchCounts BatchStore::counts() const {
  return {stored_.load(), spooled_.load(), replayed_.load(), dropped_.load()};
}

}  // namespace nimbrel::store
