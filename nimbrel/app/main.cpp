// The service's entry: options, configuration, logger, database client, metrics, then the UDP
// intake.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/decode/dissect/dissector.h"
#include "lib/decode/dissect/resident_dissector.h"
#include "lib/decode/hpack/hpack_connections.h"
#include "lib/global/build_info.h"
#include "lib/log/init_logger.h"
#include "lib/log/logger.h"
#include "lib/store/batch/batch_store.h"
#include "lib/store/db_client.h"
#include "nimbrel/app/notify.h"
#include "nimbrel/app/service.h"
#include "nimbrel/config/command_line.h"
#include "nimbrel/config/config.h"
#include "nimbrel/config/startup.h"
#include "nimbrel/intake/intake.h"
#include "nimbrel/metrics/health.h"
#include "nimbrel/metrics/http_endpoint.h"
#include "nimbrel/metrics/stats_line.h"

namespace {

// How long a stop waits for the datagrams the intake has taken to be handled: a full queue of
// HTTP/2 datagrams takes a few seconds at level info; what is still in hand then is lost.
constexpr std::chrono::seconds kIntakeGrace{5};

// Batch mode holds records in memory, so SIGTERM and SIGINT end the service only once they are
// in the database or the spool, with status 0: the intake stops taking datagrams and finishes
// those it took (at most kIntakeGrace), then the batch store drains (at most store::kDrainGrace
// and the disk writes).
// The signals are blocked here, before any other thread exists, so that every thread inherits
// the mask and only the waiting thread takes them.
nimbrel::store::BatchStore* startBatchStore(const nimbrel::config::StoreConfig& store) {
  using namespace nimbrel;
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  store::BatchSettings settings{static_cast<std::size_t>(config::StoreConnections(store)),
                                static_cast<std::size_t>(store.BatchRows),
                                std::chrono::milliseconds(store.BatchMillis), store.Spool,
                                static_cast<std::uint64_t>(store.SpoolBytes)};
  Checked<std::unique_ptr<store::BatchStore>> started = store::BatchStore::Start(
      *store::CurrentConnectPlan(), std::move(settings), log::GetLevel() == log::kTrace);
  if (!started) config::FailStartup("dborm.batchStore err:", started.error(), 2);
  // Lives for the whole process, like the database client.
  store::BatchStore* batchStore = started->release();
  std::thread([stopSignals, batchStore] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    log::Infof("signal {}: storing what is held, then ending", signal);
    stopIntake(kIntakeGrace);
    batchStore->drain();
    std::fflush(nullptr);
    _exit(0);  // the intake's threads are still running: no static destructors
  }).detach();
  return batchStore;
}

// The metrics endpoint and the stats line, when configured; both read the counts only. Started
// after the batch store, so that their threads inherit its signal mask.
void startMetrics(const nimbrel::config::MetricsConfig& config,
                  const nimbrel::store::BatchStore* batchStore) {
  using namespace nimbrel;
  if (!config.Addr.empty()) {
    Checked<std::unique_ptr<metrics::HttpEndpoint>> started =
        metrics::HttpEndpoint::Start(config.Addr, batchStore);
    if (!started) config::FailStartup("metrics.addr err:", started.error(), 1);
    // Serves for the whole process.
    const metrics::HttpEndpoint* endpoint = started->release();
    log::Infof("metrics: /metrics and /health on http://{}", endpoint->address());
  }
  if (config.LogEvery > 0)
    metrics::StartStatsLine(std::chrono::seconds(config.LogEvery), batchStore);
}

// The stations the configuration chooses beyond the defaults. Each lives for the whole process.
nimbrel::Stations chooseStations(const nimbrel::config::YamlConfig& conf) {
  using namespace nimbrel;
  Stations stations;
  if (conf.Store.Mode == "batch") stations.batchStore = startBatchStore(conf.Store);
  if (conf.Dissector.Mode == "resident") {
    // Beyond this the limit would overflow the clock; nobody waits that long anyway.
    constexpr std::chrono::seconds kLongestLimit{std::int64_t{1'000'000'000}};
    std::chrono::seconds timeout(conf.Dissector.Timeout);
    if (timeout > kLongestLimit) timeout = std::chrono::seconds::zero();
    // One process per processor: a dissection keeps its processor busy from start to end.
    stations.residentDissectors = new decode::ResidentDissectors(
        decode::kResidentDissectorProgram, std::thread::hardware_concurrency(), timeout);
  }
  if (conf.Http2.ConnectionTables) {
    stations.connectionTables = new decode::HpackConnectionTables(decode::ConnectionTableLimits{
        .maxConnections = static_cast<std::size_t>(conf.Http2.MaxConnections),
        .idleTime = std::chrono::seconds(conf.Http2.ConnectionIdleSeconds)});
  }
  return stations;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nimbrel;
  const std::vector<std::string> args(argv, argv + argc);
  const config::YamlConfig conf =
      config::ReadConfig(config::ConfigPathOrExit(args, config::kDefaultConfigPath));
  if (MaybeError error = config::CheckStoreConfig(conf.Store)) {
    config::FailStartup("store config err:", *error, 2);
  }

  const log::LogLevel level = config::GetLogLevel(conf);
  // A logger.file the log writer cannot name files by ends the process before anything else
  // starts, with a status of its own.
  if (MaybeError error = log::InitLogger(conf.Logger.File, conf.Logger.Duration, conf.Logger.Count,
                                         "zelm:nimbrel", level)) {
    config::FailStartup("InitLogger err:", *error, 4);
  }
  log::Debugf("ZELM nimbrel version: {}\n", global::Version);
  log::Infof("========================= ZELM nimbrel startup =========================");
  log::Infof("ZELM nimbrel version: {} {} {}", global::Version, global::BuildTime,
             global::BuildToolVersion);

  const config::DbConfig& db = conf.Database;
  if (MaybeError error = store::InitDbClient(
          db.Type, db.User, db.Password, db.Host, db.Port, db.Name, db.ConnParam,
          {.connections = config::StoreConnections(conf.Store)})) {
    config::FailStartup("dborm.initDbClient err:", *error, 2);
  }
  decode::SetRunTimeout(std::chrono::seconds(conf.Dissector.Timeout));
  decode::SetCaptureFileKeep(std::chrono::seconds(conf.Dissector.KeepSeconds));
  // Lives for the whole process: workers use it until the process ends.
  Service* service = new Service(chooseStations(conf));
  startMetrics(conf.Metrics, service->stations().batchStore);

  const config::IntakeConfig& intake = conf.Intake;
  udpServer(
      conf.Gtp.Addr,
      [service](ReceiveView buffer, std::size_t n) { service->gtpuHandler(buffer, n); },
      IntakeOptions{.workers = static_cast<std::size_t>(intake.Workers),
                    .queue = static_cast<std::size_t>(intake.Queue),
                    .receiveBuffer = static_cast<std::size_t>(intake.ReceiveBuffer),
                    .reusePort = conf.Gtp.ReusePort,
                    .receiving = [] {
                      metrics::SetReceiving();
                      NotifyReceiving();
                    }});
}
