// What keeping each message's dissection independent costs a resident dissector, in processor
// time, after the library's start-up as nimbrel-dissector does it (as nobody when run by root):
// a new dissection session with the system's full name tables (what a tshark run starts per
// capture file), the same with the tables cut to what an NGAP message's capture file can show
// (what nimbrel-dissector pays per message, the cutting included), and a fork of the process
// holding a pristine session whose copy exits at once (the route it took before). The two kinds
// of renewal alternate, so that load from elsewhere falls on both.
//
//   build/bench/decode/bench_dissection_session [ROUNDS]      default 20 of each, 10x forks
//
// This program links libwireshark and is therefore distributed under the GNU General Public
// License, version 2 or (at your option) any later version, the licence of the nimbrel project.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/decode/dissect/helper/dissection_library.h"
#include "lib/decode/dissect/pcap_writer.h"
#include "test/lib/decode/dissect/ngap_packet.h"

namespace {

double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double medianMs(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2] * 1000;
}

std::string statusLine(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return line;
  }
  return key + ": ?";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (rounds < 1) return 2;
  const nimbrel::dissector_helper::PrivateDataFolder& data =
      nimbrel::dissector_helper::enterPrivateDataFolder();
  nimbrel::dissector_helper::initialiseDissection(argv[0]);
  packet_provider_data provider;
  const packet_provider_funcs& functions = nimbrel::dissector_helper::kProviderFunctions;
  epan_t* session = epan_new(&provider, &functions);

  // The forks first: renewals leave the process larger, and a fork costs more the larger it is.
  std::vector<double> parents, copies;
  for (int i = 0; i < 10 * rounds; ++i) {
    const double parentBefore = cpuSeconds(RUSAGE_SELF);
    const double copiesBefore = cpuSeconds(RUSAGE_CHILDREN);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    parents.push_back(cpuSeconds(RUSAGE_SELF) - parentBefore);
    copies.push_back(cpuSeconds(RUSAGE_CHILDREN) - copiesBefore);
  }
  const std::string memory = statusLine("VmRSS") + ", " + statusLine("RssAnon");
  const std::vector<std::uint8_t> packet =
      nimbrel::testing::NgapOverSctp(nimbrel::testing::kNgSetupFailure);
  const std::vector<std::uint8_t> file = nimbrel::decode::PcapFileBytes(1, packet.size(), packet);
  // The session a renewal ends frees the tables it read; so each kind is timed on its second
  // renewal in a row, ending a session of its own kind. The cut tables' writing is timed with
  // the renewal, as nimbrel-dissector pays it per message.
  const auto renewal = [&](bool fullTables) {
    if (fullTables) {
      for (const char* name : {"manuf", "services", "enterprises.tsv"}) {
        std::filesystem::copy_file(std::string(NIMBREL_WIRESHARK_DATA_DIR) + "/" + name,
                                   data.path() + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
    const double before = cpuSeconds(RUSAGE_SELF);
    if (!fullTables) data.Prepare(file);
    epan_free(session);
    session = epan_new(&provider, &functions);
    return cpuSeconds(RUSAGE_SELF) - before;
  };
  std::vector<double> stock, cut;
  for (int i = 0; i < rounds; ++i) {
    renewal(true);
    stock.push_back(renewal(true));
    renewal(false);
    cut.push_back(renewal(false));
  }
  epan_free(session);

  std::printf("median processor time, %d renewals of each kind and %d forks:\n", rounds,
              10 * rounds);
  std::printf("  a new session, the system's name tables            %8.2f ms\n", medianMs(stock));
  std::printf("  a new session, the tables cut to the message's     %8.2f ms\n", medianMs(cut));
  std::printf(
      "  fork of the pristine process, its copy exiting    %8.2f ms (this process %.2f, the copy "
      "%.2f)\n",
      medianMs(parents) + medianMs(copies), medianMs(parents), medianMs(copies));
  std::printf("  the forked process: %s\n", memory.c_str());
  return 0;
}
