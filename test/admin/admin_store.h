// A store of one test's own on a MariaDB server set up by scripts/lib/mariadb.sh: its own
// database and accounts, managed by the built nimbrel-admin with the server's admin account, and
// root over the socket to look at and prepare what the command finds. Dropped at the end.
#pragma once

#include <string>
#include <vector>

#include "test/support/test_env.h"

namespace nimbrel::testing {

struct AdminRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

class AdminStore {
 public:
  explicit AdminStore(const TestDatabase& server);
  ~AdminStore();
  AdminStore(const AdminStore&) = delete;
  AdminStore& operator=(const AdminStore&) = delete;

  // The admin account the configuration names; the server's own unless a test changes them.
  std::string adminUser = "nimbrel_admin";
  std::string adminPasswordFile;

  const std::string& database() const { return database_; }
  const std::string& serviceUser() const { return serviceUser_; }
  const std::string& servicePassword() const { return servicePassword_; }
  const std::string& readUser() const { return readUser_; }
  const std::string& readPassword() const { return readPassword_; }

  // The configuration for nimbrel-admin: this store's settings, then extraYaml (whole sections,
  // e.g. "retention:\n  days: 5\n"). connParam replaces database.connParam when not empty.
  std::string WriteConfig(const std::string& extraYaml = "", const std::string& connParam = "");
  // nimbrel-admin -c <config> args...
  AdminRun Run(const std::string& config, const std::vector<std::string>& args);

  // Creates the database empty, as root, for a test that lays out what nimbrel-admin finds.
  void CreateDatabase();
  // Runs statements as root in this store's database (which must exist then); the output of
  // mariadb -N (tab-separated rows); a failing statement fails the test.
  std::string RootSql(const std::string& sql);
  // Runs statements as root without choosing a database.
  std::string ServerSql(const std::string& sql) { return rootSqlIn("", sql); }
  // Runs sql over TCP as user with password; the command's status and output.
  AdminRun SqlAs(const std::string& user, const std::string& password, const std::string& sql);

  // The names of trace_data's partitions in order, or empty when it is not partitioned.
  std::vector<std::string> Partitions();

 private:
  std::string rootSqlIn(const std::string& database, const std::string& sql);

  TestDatabase server_;
  TempDir dir_;
  std::string database_, serviceUser_, servicePassword_, readUser_, readPassword_;
  int configs_ = 0;
};

}  // namespace nimbrel::testing
