/*
 * Turns environment variables into paths and database settings, and gives tests temporary folders
 * and whole-file reads.
 */
#include "test/support/test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace nimbrel::testing {
namespace {

// An unset variable and one set to nothing both come back as empty text, so callers need only
// empty().
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string SourceDir() { return env("NIMBREL_SOURCE_DIR"); }
std::string BinaryDir() { return env("NIMBREL_BINARY_DIR"); }

std::optional<TestDatabase> DatabaseOrSkip() {
  TestDatabase db{env("NIMBREL_TEST_DB_HOST"), env("NIMBREL_TEST_DB_PORT"),
                  env("NIMBREL_TEST_DB_NAME"), env("NIMBREL_TEST_DB_USER"),
                  env("NIMBREL_TEST_DB_PASSWORD"), env("NIMBREL_TEST_DB_DIR")};
  // The port alone decides whether a database counts as configured; the other fields may be empty.
  if (!db.port.empty()) return db;
  if (!env("NIMBREL_TEST_REQUIRE_DB").empty()) {
    ADD_FAILURE() << "NIMBREL_TEST_REQUIRE_DB is set but no test database is configured";
  }
  return std::nullopt;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  // mkdtemp writes the folder's real name over the six X's, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace nimbrel::testing
