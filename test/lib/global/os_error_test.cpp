/*
 * Checks the wording of operating system failures: error numbers, signals and the wait status of a
 * child process. The tables compare whole strings, so a change of case or punctuation shows up.
 */
#include "lib/global/os_error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

namespace nimbrel {
namespace {

// Every OS failure text reads in lower case, whatever the C library's table says.
TEST(OsErrorText, DescriptionsAreLowerCase) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"}, {EADDRINUSE, "address already in use"},
      {EMFILE, "too many open files"},       {EEXIST, "file exists"},
      {EROFS, "read-only file system"},      {99999, "errno 99999"},  // not in the table
  };
  for (const auto& c : cases) EXPECT_EQ(errnoText(c.error), c.text) << c.error;
  EXPECT_EQ(osError("open /etc/nimbrel.yaml", EACCES).message(),
            "open /etc/nimbrel.yaml: permission denied");
  EXPECT_EQ(signalText(SIGKILL), "killed");
}

TEST(OsErrorText, ExitErrorSaysHowAChildEnded) {
  // W_EXITCODE takes the exit code and then the signal, so no child has to be started. A clean
  // exit gives no error, and a stopped child, which has not ended, falls back to the raw status
  // number.
  const struct {
    int status;
    std::optional<std::string> error;
  } cases[] = {
      {W_EXITCODE(0, 0), std::nullopt},
      {W_EXITCODE(1, 0), "exit status 1"},
      {W_EXITCODE(0, SIGKILL), "signal: killed"},
      {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: segmentation fault (core dumped)"},
      {W_STOPCODE(SIGSTOP), "wait status " + std::to_string(W_STOPCODE(SIGSTOP))},
  };
  for (const auto& c : cases) {
    const MaybeError error = exitError(c.status);
    // Stops on a mismatch, so that c.error holds a text whenever it is read below.
    ASSERT_EQ(error.has_value(), c.error.has_value()) << c.status;
    if (error) {
      EXPECT_EQ(error->message(), *c.error);
    }
  }
}

}  // namespace
}  // namespace nimbrel
