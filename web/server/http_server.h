// The trace browser's HTTP server (libmicrohttpd): TLS when configured, Basic authentication
// against the users file when there is one, the API and the page's own static files, with
// headers that keep the page's scripts to its own files.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/global/checked.h"
#include "web/api/api_routes.h"
#include "web/security/users.h"

struct MHD_Daemon;

namespace nimbrel::web {

inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

struct ServerSettings {
  std::string addr;                   // host:port
  std::string tlsCertPem, tlsKeyPem;  // empty: plain HTTP
  std::optional<Users> users;         // none: no authentication
};

class HttpServer {
 public:
  // Binds addr and serves on threads of its own until the object goes.
  static Checked<std::unique_ptr<HttpServer>> Start(ServerSettings settings, ApiRoutes& routes);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  const std::string& address() const { return address_; }  // as bound: "127.0.0.1:8080"
  bool tls() const { return !settings_.tlsCertPem.empty(); }

 private:
  HttpServer(ServerSettings settings, ApiRoutes& routes)
      : settings_(std::move(settings)), routes_(routes) {}
  friend struct RequestHandler;

  ServerSettings settings_;
  ApiRoutes& routes_;
  std::string address_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace nimbrel::web
