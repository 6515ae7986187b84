// The admin's one connection to the server: opened with the service's connection settings but as
// the admin account, without choosing a database, since the first run creates it.
#pragma once

#include <mysql.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/global/checked.h"
#include "lib/store/connection.h"
#include "nimbrel/config/config.h"

namespace nimbrel::admin {

using Row = std::vector<std::optional<std::string>>;  // a NULL field is empty

struct OpenFailure {
  Error error;
  bool setting;  // a setting is missing or wrong, rather than the server out of reach
};

class StoreSession {
 public:
  // Connects as admin.user with the password in admin.passwordFile, to database.host and
  // database.port with database.connParam.
  [[nodiscard]] std::optional<OpenFailure> open(const config::YamlConfig& config);

  [[nodiscard]] MaybeError execute(std::string_view sql);
  [[nodiscard]] Checked<std::vector<Row>> query(std::string_view sql);
  // text as a string literal, escaped for this connection.
  std::string literal(std::string_view text);

 private:
  [[nodiscard]] Error lastError();

  store::Connection connection_;
};

}  // namespace nimbrel::admin
