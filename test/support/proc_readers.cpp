#include "test/support/proc_readers.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace nimbrel::testing {

namespace {

std::string taskDir(pid_t pid) { return "/proc/" + std::to_string(pid) + "/task"; }

// The thread ids of pid, the main thread first; empty when the process is gone.
std::vector<int> threadIds(pid_t pid) {
  std::vector<int> tids;
  DIR* dir = ::opendir(taskDir(pid).c_str());
  if (dir == nullptr) return tids;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') tids.push_back(std::atoi(entry->d_name));
  }
  ::closedir(dir);
  // The main thread first (its id is the process id), then the others. Thread ids are not
  // ordered by age once the id counter wraps, so the main thread is put first by its id.
  std::sort(tids.begin(), tids.end(),
            [pid](int a, int b) { return std::pair(a != pid, a) < std::pair(b != pid, b); });
  return tids;
}

}  // namespace

std::vector<long> threadSyscalls(pid_t pid) {
  std::vector<long> calls;
  for (int tid : threadIds(pid)) {
    std::ifstream in(taskDir(pid) + "/" + std::to_string(tid) + "/syscall");
    long call = -1;  // "running" reads as -1
    in >> call;
    calls.push_back(call);
  }
  return calls;
}

std::size_t threadsInSyscall(pid_t pid, long call) {
  const std::vector<long> calls = threadSyscalls(pid);
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

bool allThreadsStopped(pid_t pid) {
  const std::vector<int> tids = threadIds(pid);
  if (tids.empty()) return false;
  for (int tid : tids) {
    std::ifstream in(taskDir(pid) + "/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');  // the state follows the command name
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') return false;
  }
  return true;
}

long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

}  // namespace nimbrel::testing
