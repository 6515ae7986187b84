// Working out the connection plan from the settings.
#include "lib/dborm/connect_plan.h"

#include <fmt/format.h>

#include <charconv>

#include "lib/dborm/collation.h"
#include "lib/log/line_safe.h"

namespace nimbrel::dborm {

using log::quoted;

namespace {

// Announced when the parameters name no collation; it gives utf8mb4_general_ci.
constexpr const char* kDefaultCharset = "utf8mb4";
constexpr unsigned kDefaultPort = 3306;

std::optional<unsigned> parsePort(const std::string& text) {
  if (text.empty()) return kDefaultPort;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

SessionCharset sessionCharset(const std::string& charset, const std::string& collation) {
  std::string statement = "SET NAMES " + charset;
  if (!collation.empty()) statement += " COLLATE " + collation;
  return {std::move(statement), findCharset(charset)};
}

std::string setVariables(const ConnParams& params) {
  std::string out;
  for (const auto& [name, value] : params.systemVariables) {
    out += out.empty() ? "SET " : ", ";
    out += name + " = " + value;
  }
  return out;
}

}  // namespace

MaybeError makeConnectPlan(const std::string& user, const std::string& password,
                           const std::string& host, const std::string& port,
                           const std::string& name, const ConnParams& params, ConnectPlan& out) {
  out = ConnectPlan{};
  out.host = host.empty() ? "127.0.0.1" : host;
  out.user = user;
  out.password = password;
  out.database = name;
  out.connectTimeout = params.connectTimeout;
  out.readTimeout = params.readTimeout;
  out.writeTimeout = params.writeTimeout;
  out.interpolateParams = params.interpolateParams;
  out.setVariables = setVariables(params);
  if (std::optional<unsigned> number = parsePort(port)) {
    out.port = *number;
  } else {
    out.refusal = Error("invalid port " + quoted(port));
  }

  out.handshakeCharset = kDefaultCharset;
  std::optional<CollationInfo> collation;
  if (params.collationGiven) {
    collation = findCollation(params.collation);
    if (!collation) {
      out.refusal = Error("unknown collation: " + quoted(params.collation));
      return std::nullopt;
    }
    if (params.interpolateParams && unsafeForClientEscaping(collation->charset)) {
      return Error(fmt::format(
          "interpolateParams cannot be used with collation {}: its character set {} is not "
          "safe for escaping on the client side",
          params.collation, collation->charset));
    }
    // The handshake can only announce a character set by name, which gives its default
    // collation; any other collation is set by the statement below.
    out.handshakeCharset = collation->charset;
  }
  const std::string named = params.collationGiven ? params.collation : std::string();
  for (const std::string& charset : params.charsets) {
    out.charsets.push_back(sessionCharset(charset, named));
  }
  if (params.charsets.empty() && collation && !collation->isCharsetDefault) {
    out.charsets.push_back(sessionCharset(collation->charset, named));
  }
  return std::nullopt;
}

}  // namespace nimbrel::dborm
