/*
 * Hands the text to promtool through a temporary file and shell input redirection, after a first
 * command has shown that the shell can find promtool.
 */
#include "test/support/promtool.h"

#include <fstream>

#include "test/support/test_env.h"

namespace nimbrel::testing {

std::optional<CommandResult> PromtoolCheckMetrics(const std::string& text) {
  if (runCommand("command -v promtool").status != 0) return std::nullopt;
  TempDir dir;
  const std::string file = dir / "metrics.txt";
  std::ofstream(file) << text;
  return runCommand("promtool check metrics < " + shellQuote(file));
}

}  // namespace nimbrel::testing
