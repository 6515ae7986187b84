// What the whole-process tests see of the database: the rows the service stored, and a database
// of a test's own for tests that change the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/global/error.h"
#include "lib/wire/trace_data.h"
#include "test/support/test_env.h"

struct st_mysql;

namespace nimbrel::testing {

class SqlConnection {
 public:
  // As the test user over TCP, on database (the test database when empty).
  static std::unique_ptr<SqlConnection> Connect(const TestDatabase& db,
                                                const std::string& database = "");
  // As root over the private server's socket, for statements the test user may not run.
  static std::unique_ptr<SqlConnection> ConnectRoot(const TestDatabase& db);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  [[nodiscard]] MaybeError Execute(const std::string& sql);
  // The rows of trace_data with taskId, by id.
  std::vector<TraceData> TraceRows(std::int64_t taskId);

 private:
  explicit SqlConnection(st_mysql* mysql) : mysql_(mysql) {}
  st_mysql* mysql_;
};

// A database of its own holding trace_data (laid out by nimbrel-admin), open to the test user;
// dropped at the end. Fails the test when it cannot be made.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const TestDatabase& db);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& name() const { return name_; }
  // Runs a statement as root.
  [[nodiscard]] MaybeError Execute(const std::string& sql);

 private:
  std::unique_ptr<SqlConnection> root_;
  std::string name_;
};

}  // namespace nimbrel::testing
