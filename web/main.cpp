// nimbrel-web's entry: options, configuration, the start-up checks that keep subscribers' data
// off the network unless it is protected, then the server until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/decode/dissect/resident_dissector.h"
#include "lib/global/build_info.h"
#include "lib/global/whole_file.h"
#include "lib/log/init_logger.h"
#include "lib/log/logger.h"
#include "lib/store/connect_plan.h"
#include "nimbrel/config/startup.h"
#include "web/api/api_routes.h"
#include "web/api/message_decoder.h"
#include "web/config/web_config.h"
#include "web/security/listen_policy.h"
#include "web/security/users.h"
#include "web/server/http_server.h"
#include "web/store/connection_pool.h"
#include "web/store/trace_reader.h"

namespace {

using namespace nimbrel;

// Dissector processes for decoded messages: a page opens one message at a time per user.
constexpr unsigned kDissectorProcesses = 2;
constexpr std::chrono::seconds kDissectorTimeout{10};
constexpr std::size_t kIdleConnections = 8;

// The key names the setting in the error message. FailStartup is relied on not to return, as text
// is dereferenced right after it; the same holds for the checks in main.
std::string readPem(const std::string& path, const char* key) {
  Checked<std::string> text = readWholeFile(path);
  if (!text) config::FailStartup(std::string(key) + " err:", text.error(), 2);
  return *std::move(text);
}

}  // namespace

// Each step ends the start-up through FailStartup if it fails. The last argument tells the steps
// apart: 3 for decoding the configuration, 4 for the logger, 1 for starting the server and 2 for
// the others.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string path = config::ConfigPathOrExit(args, web::kDefaultWebConfigPath);
  Checked<std::string> text = readWholeFile(path);
  if (!text) config::FailStartup("ReadConfig err:", text.error(), 2);
  Checked<web::WebConfig> conf = web::DecodeWebConfig(*text);
  if (!conf) config::FailStartup("DecodeConfig err:", conf.error(), 3);
  // A reference into conf, which must therefore stay alive and unmoved until main ends.
  const web::WebSettings& settings = conf->Web;
  // Judged from the settings alone, before the certificate, key or user files are read and before
  // the server is started.
  if (MaybeError refused = web::CheckListenPolicy(settings)) {
    config::FailStartup("web.addr refused:", *refused, 2);
  }

  if (!conf->Logger.File.empty()) {
    // GetLogLevel takes the service's whole configuration, so one is made with just the logger
    // section filled in.
    config::YamlConfig forLevel;
    forLevel.Logger = conf->Logger;
    if (MaybeError error =
            log::InitLogger(conf->Logger.File, conf->Logger.Duration, conf->Logger.Count,
                            "zelm:nimbrel-web", config::GetLogLevel(forLevel))) {
      config::FailStartup("InitLogger err:", *error, 4);
    }
  }

  web::ServerSettings server{settings.Addr, {}, {}, std::nullopt};
  // The certificate setting decides whether the key is read as well; the URL scheme below follows
  // from the same choice.
  if (!settings.TlsCert.empty()) {
    server.tlsCertPem = readPem(settings.TlsCert, "web.tlsCert");
    server.tlsKeyPem = readPem(settings.TlsKey, "web.tlsKey");
  }
  // Without a users file, server.users stays nullopt.
  if (!settings.Users.empty()) {
    Checked<web::Users> users = web::Users::Load(settings.Users);
    if (!users) config::FailStartup("web.users err:", users.error(), 2);
    server.users = *std::move(users);
  }

  const config::DbConfig& db = conf->Database;
  Checked<store::ConnParams> params = store::parseConnParams(db.ConnParam);
  if (!params) config::FailStartup("database.connParam err:", params.error(), 2);
  Checked<store::ConnectPlan> plan =
      store::makeConnectPlan(db.User, db.Password, db.Host, db.Port, db.Name, *params);
  if (!plan) config::FailStartup("database err:", plan.error(), 2);
  // A plan can be made and still carry a refusal, so success above is not enough. Both checks come
  // before the plan is moved into the pool.
  if (plan->refusal) config::FailStartup("database err:", *plan->refusal, 2);

  // SIGTERM and SIGINT are waited for below; the server's threads inherit the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // sigwait needs the signals blocked; left unblocked, either one would end the process by its
  // default action before main could return.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a peer that has closed its end then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // The order matters: the objects below are built on the earlier ones, and the decoder keeps
  // references to the reader and the dissectors. Locals are destroyed in reverse, so the server,
  // declared last, goes before what its routes use.
  web::ConnectionPool pool(*std::move(plan), kIdleConnections);
  web::TraceReader reader(pool);
  decode::ResidentDissectors dissectors(decode::kResidentDissectorProgram, kDissectorProcesses,
                                        kDissectorTimeout);
  web::MessageDecoder decoder(reader, dissectors, settings.Unit);
  web::ApiRoutes routes(reader, decoder, settings.Unit);
  // Must be read before server is moved from in the next statement.
  const bool tls = !server.tlsCertPem.empty();
  Checked<std::unique_ptr<web::HttpServer>> started =
      web::HttpServer::Start(std::move(server), routes);
  if (!started) config::FailStartup("web.addr err:", started.error(), 1);
  const std::string url = fmt::format("{}://{}/", tls ? "https" : "http", (*started)->address());
  config::WriteAll(stdout, fmt::format("nimbrel-web {} serving on {}\n", global::Version, url));
  log::Infof("nimbrel-web {} serving on {}", global::Version, url);

  int signal = 0;
  // Holds the main thread here until a stop signal arrives. Returning afterwards, rather than
  // calling exit, lets the destructors of the server, dissectors and pool run.
  sigwait(&stopSignals, &signal);
  log::Infof("signal {}: ending", signal);
  return 0;
}
