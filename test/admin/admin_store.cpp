/*
 * Gives a test its own database and two accounts, under random names, on a given MariaDB server,
 * and runs nimbrel-admin and the mariadb client against them. The constructor just chooses names
 * and passwords and writes the read password file; nothing exists on the server until
 * nimbrel-admin or CreateDatabase makes it. WriteConfig puts the names and the current admin
 * settings into a YAML file whose path goes to Run. Root statements go through the socket, account
 * statements over TCP, and the destructor drops the database and both accounts.
 */
#include "test/admin/admin_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "test/support/child_process.h"

namespace nimbrel::testing {
namespace {

std::string randomSuffix() { return fmt::format("{:08x}", std::random_device()()); }

}  // namespace

AdminStore::AdminStore(const TestDatabase& server)
    : adminPasswordFile(server.dir + "/admin.password"), server_(server) {
  const std::string suffix = randomSuffix();
  database_ = "admin_test_" + suffix;
  serviceUser_ = "svc_" + suffix;
  servicePassword_ = "svc-pw-" + randomSuffix();
  readUser_ = "read_" + suffix;
  readPassword_ = "read-pw-" + randomSuffix();
  std::ofstream(dir_ / "read.password") << readPassword_ << "\n";
  ::chmod((dir_ / "read.password").c_str(), 0600);
}

AdminStore::~AdminStore() {
  runCommand(fmt::format(
      "mariadb --no-defaults --socket={} -uroot -e {}", shellQuote(server_.dir + "/mysqld.sock"),
      shellQuote(fmt::format("DROP DATABASE IF EXISTS `{0}`; DROP USER IF EXISTS '{1}'@'127.0.0.1';"
                             " DROP USER IF EXISTS '{2}'@'127.0.0.1';",
                             database_, serviceUser_, readUser_))));
}

std::string AdminStore::WriteConfig(const std::string& extraYaml, const std::string& connParam) {
  // Each call takes a new number, admin-1.yaml then admin-2.yaml, so a test can go back to an
  // earlier configuration.
  const std::string path = dir_ / fmt::format("admin-{}.yaml", ++configs_);
  std::ofstream config(path);
  config << "database:\n"
         << "  user: " << serviceUser_ << "\n"
         << "  password: " << servicePassword_ << "\n"
         << "  host: 127.0.0.1\n"
         << "  port: " << server_.port << "\n"
         << "  name: " << database_ << "\n";
  if (!connParam.empty()) config << "  connParam: " << connParam << "\n";
  config << "admin:\n"
         << "  user: '" << adminUser << "'\n"
         << "  passwordFile: " << adminPasswordFile << "\n"
         << "  accountHost: 127.0.0.1\n"
         << "  readUser: " << readUser_ << "\n"
         << "  readPasswordFile: " << (dir_ / "read.password") << "\n"
         << extraYaml;
  return path;
}

AdminRun AdminStore::Run(const std::string& config, const std::vector<std::string>& args) {
  ChildSpec launch;
  launch.argv = {BinaryDir() + "/admin/nimbrel-admin", "-c", config};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.captureOutput = true;
  ChildProcess admin;
  if (MaybeError error = admin.Spawn(launch)) {
    // A failed start fails the test and returns AdminRun's default status of -1.
    ADD_FAILURE() << error->message();
    return {};
  }
  AdminRun run;
  run.output = admin.ReadOutput();
  run.status = admin.Wait();
  return run;
}

void AdminStore::CreateDatabase() {
  const CommandResult result = runCommand(fmt::format(
      "mariadb --no-defaults --socket={} -uroot -e {} 2>&1",
      shellQuote(server_.dir + "/mysqld.sock"),
      shellQuote(fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", database_))));
  // ASSERT_EQ returns from this function alone; the calling test goes on.
  ASSERT_EQ(result.status, 0) << result.output;
}

std::string AdminStore::RootSql(const std::string& sql) { return rootSqlIn(database_, sql); }

std::string AdminStore::rootSqlIn(const std::string& database, const std::string& sql) {
  // With an empty name the client selects no database, which queries need before the database
  // exists. Error output is merged in so that it appears in the failure message.
  const CommandResult result =
      runCommand(fmt::format("mariadb --no-defaults --socket={} -uroot -N {} -e {} 2>&1",
                             shellQuote(server_.dir + "/mysqld.sock"),
                             database.empty() ? "" : shellQuote(database), shellQuote(sql)));
  EXPECT_EQ(result.status, 0) << sql << "\n" << result.output;
  return result.output;
}

AdminRun AdminStore::SqlAs(const std::string& user, const std::string& password,
                           const std::string& sql) {
  // The password through the environment, not the command line.
  const CommandResult result = runCommand(fmt::format(
      "MYSQL_PWD={} mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P{} -u{} -N {} -e {} 2>&1",
      shellQuote(password), server_.port, shellQuote(user), shellQuote(database_),
      shellQuote(sql)));
  // The status is handed back unchecked, because tests also expect statements to be denied.
  return {result.status, result.output};
}

std::vector<std::string> AdminStore::Partitions() {
  // No database is selected, so a missing one yields no rows rather than an error; an
  // unpartitioned table has a NULL PARTITION_NAME, which the query filters out.
  std::istringstream rows(rootSqlIn(
      "",
      fmt::format(
          "SELECT PARTITION_NAME FROM information_schema.PARTITIONS WHERE TABLE_SCHEMA = '{}' AND "
          "TABLE_NAME = 'trace_data' AND PARTITION_NAME IS NOT NULL ORDER BY "
          "PARTITION_ORDINAL_POSITION",
          database_)));
  std::vector<std::string> names;
  for (std::string name; std::getline(rows, name);) names.push_back(name);
  return names;
}

}  // namespace nimbrel::testing
