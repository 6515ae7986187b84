// The processor time of one NGAP message dissected by a resident dissector against one tshark
// run on the same packet's capture file, side by side in the same run: rounds alternate between
// the two so that load from elsewhere on the machine falls on both. The resident side counts
// this process and its dissector processes (with the children they have waited for), read from
// /proc; the tshark side counts the finished runs (RUSAGE_CHILDREN). Also prints the resident
// processes' memory.
//
//   build/bench/decode/bench_resident_dissector [ROUNDS [MESSAGES_PER_ROUND]]
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/decode/dissect/pcap_writer.h"
#include "lib/decode/dissect/resident_dissector.h"
#include "lib/log/line_writer.h"
#include "lib/log/logger.h"
#include "test/lib/decode/dissect/ngap_packet.h"

extern char** environ;

namespace {

using nimbrel::decode::ResidentDissectors;

// Log lines are built in full and then dropped, as a debug-level service would build them.
class CountingWriter : public nimbrel::log::Writer {
 public:
  nimbrel::log::WriteResult Write(std::string_view bytes) override {
    written += bytes.size();
    return {bytes.size(), std::nullopt};
  }
  std::size_t written = 0;
};

const std::vector<std::uint8_t> kPacket =
    nimbrel::testing::NgapOverSctp(nimbrel::testing::kNgSetupFailure);

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double usageSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<pid_t> livingChildren() {
  std::vector<pid_t> children;
  std::ifstream tasks(fmt::format("/proc/{}/task/{}/children", getpid(), getpid()));
  for (pid_t pid; tasks >> pid;) children.push_back(pid);
  return children;
}

// Processor seconds of a living process and of the children it has waited for.
double processTreeSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');  // the name may hold blanks
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // Fields 14 to 17 of stat (utime, stime, cutime, cstime); values starts at field 3.
  double ticks = 0;
  for (int field = 14; field <= 17; ++field) ticks += std::stod(values.at(field - 3));
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  }
  return "?";
}

double residentSeconds() {
  double total = usageSeconds(RUSAGE_SELF);
  for (pid_t child : livingChildren()) total += processTreeSeconds(child);
  return total;
}

// One tshark run on the capture file, output thrown away: its processor seconds.
double tsharkRunSeconds(const std::string& capture) {
  std::string program = "tshark", input = "-r" + capture, display = "-Yngap", format = "-T",
              pdml = "pdml";
  char* const argv[] = {program.data(), input.data(), display.data(),
                        format.data(),  pdml.data(),  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const double before = usageSeconds(RUSAGE_CHILDREN);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "tshark", &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "tshark cannot be started\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return usageSeconds(RUSAGE_CHILDREN) - before;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 50;
  if (rounds < 1 || perRound < 1) return 2;
  auto log = std::make_shared<CountingWriter>();
  nimbrel::log::InstallLogger(nimbrel::log::NewDovrLogger3(
      log, "zelm:nimbrel", nimbrel::log::kServiceFlags, nimbrel::log::kDebug));
  const std::string capture = fmt::format("/tmp/nimbrel-bench-{}.pcap", getpid());
  if (nimbrel::decode::WriteEmptyPcap(capture, 1, kPacket.size(), kPacket)) return 1;

  ResidentDissectors dissectors(nimbrel::decode::kResidentDissectorProgram, 1,
                                std::chrono::milliseconds::zero());
  // Start-up and the first message of the filter are paid once per process, not per message.
  dissectors.Dissect("ngap", 1, kPacket);
  if (log->written == 0 || livingChildren().empty()) {
    std::fprintf(stderr, "no resident dissector answered (is nimbrel-dissector on PATH?)\n");
    return 1;
  }
  const pid_t resident = livingChildren().front();

  std::vector<double> tshark, perMessage;
  for (int round = 0; round < rounds; ++round) {
    tshark.push_back(tsharkRunSeconds(capture));
    const std::size_t writtenBefore = log->written;
    const double before = residentSeconds();
    for (int i = 0; i < perRound; ++i) dissectors.Dissect("ngap", 1, kPacket);
    perMessage.push_back((residentSeconds() - before) / perRound);
    std::printf(
        "round %d: tshark run %.1f ms cpu, resident %.2f ms cpu per message (%zu log "
        "bytes each)\n",
        round, tshark.back() * 1e3, perMessage.back() * 1e3,
        (log->written - writtenBefore) / static_cast<std::size_t>(perRound));
  }
  std::remove(capture.c_str());
  std::printf("median cpu: tshark run %.1f ms, resident message %.3f ms, ratio 1/%.0f\n",
              median(tshark) * 1e3, median(perMessage) * 1e3, median(tshark) / median(perMessage));
  std::printf("goal: ratio at most 1/200 (stretch: 1/300)\n");
  std::printf("resident process %d: VmRSS%s, VmHWM%s\n", resident,
              statusField(resident, "VmRSS").c_str(), statusField(resident, "VmHWM").c_str());
  return 0;
}
