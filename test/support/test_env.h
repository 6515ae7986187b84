// What the test command passes to the tests (source and build folders, the private database),
// and the temporary folders and files the tests work in.
#pragma once

#include <optional>
#include <string>

namespace nimbrel::testing {

std::string SourceDir();  // the repository root
std::string BinaryDir();  // the build folder

struct TestDatabase {
  std::string host, port, name, user, password;
  std::string dir;  // the private server's folder (socket, data, pid), for root access and control
};

// The private database of scripts/test. When it is not configured, the calling test is skipped,
// unless NIMBREL_TEST_REQUIRE_DB is set, in which case it fails.
std::optional<TestDatabase> DatabaseOrSkip();

// A file's whole content; empty when it cannot be read.
std::string ReadText(const std::string& path);

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace nimbrel::testing
