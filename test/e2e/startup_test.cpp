// Start-up of the built service: its texts on standard output and error, its exit statuses and
// its first log lines, with temporary configurations.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test/support/child_process.h"
#include "test/support/proc_readers.h"
#include "test/support/startup_texts.h"
#include "test/support/test_env.h"
#include "test/support/wait_until.h"

namespace nimbrel {
namespace {

using std::chrono::milliseconds;

// The tests search for this text between ": " and a line feed, so it has to match the whole
// message of its log line.
const std::string kBanner =
    "========================= ZELM nimbrel startup =========================";

std::string binary() { return testing::BinaryDir() + "/nimbrel/nimbrel"; }

// A UDP port on 127.0.0.1 held by this process.
class TakenPort {
 public:
  // The address starts out zeroed, so the bind asks for port 0: the kernel picks a free port, and
  // getsockname then reads it back. For UDP the bind alone holds the port, with no listen.
  // SOCK_CLOEXEC keeps the socket out of the started service.
  TakenPort() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) std::abort();
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The kernel gives the port in network byte order; ntohs turns it into the number that addr()
    // writes.
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// The service started in a temporary folder, with its standard output and error kept.
class Service {
 public:
  // dir_ is set before the body runs, as outPath() and errPath() need it. A failed spawn is
  // recorded as a test failure but does not end the test.
  Service(const std::vector<std::string>& args, const std::string& workDir) : dir_(workDir) {
    testing::ChildSpec run;
    run.argv = args;
    run.directory = workDir;
    run.stdoutPath = outPath();
    run.stderrPath = errPath();
    if (MaybeError error = child_.Spawn(run)) {
      ADD_FAILURE() << error->message();
    }
  }

  // The exit status, or -1 when the process is still running after the limit.
  int exitStatus(milliseconds limit = std::chrono::seconds(20)) {
    // -1 also stands for an end by a signal, so a crash cannot pass for one of the statuses 0 to 4
    // that the tests expect. Tests that compare a finished run's output call this first, since a
    // running process may have written just part of it.
    if (!testing::WaitUntil([&] { return !child_.Running(); }, limit)) return -1;
    return child_.endSignal() == 0 ? child_.exitStatus() : -1;
  }

  std::string out() const { return testing::ReadText(outPath()); }
  std::string err() const { return testing::ReadText(errPath()); }

  // The number of threads that wait in a receive.
  std::size_t receivingThreads() const {
    // Counts the threads that are inside the call at this moment, so the number can still grow
    // while the workers start; the caller polls it.
    return testing::threadsInSyscall(child_.pid(), SYS_recvfrom);
  }

  long statusKb(const std::string& field) const { return testing::statusKb(child_.pid(), field); }

 private:
  std::string outPath() const { return dir_ + "/.stdout"; }
  std::string errPath() const { return dir_ + "/.stderr"; }

  std::string dir_;
  testing::ChildProcess child_;
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a binary that is not built gives
    // this one message.
    ASSERT_EQ(::access(binary().c_str(), X_OK), 0) << binary() << " is not built";
    ::mkdir((dir_ / "log").c_str(), 0755);
  }

  // A configuration in the temporary folder: logger at the given level into log/, the given
  // intake address and database section.
  std::string writeConfig(const std::string& addr, const std::string& database = "type: mysql",
                          const std::string& loggerFile = "") {
    const std::string path = dir_ / "conf.yaml";
    // The stream is a temporary, so the file is complete and closed before the path is returned.
    // database is a single "key: value" line that gets its indent here. The text ends with a line
    // feed, which lets a test append another top-level section.
    std::ofstream(path) << "logger:\n  file: " << (loggerFile.empty() ? logLink() : loggerFile)
                        << "\n  level: debug\n  duration: 24\n  count: 7\n"
                        << "gtp:\n  addr: " << addr << "\n"
                        << "database:\n  " << database << "\n  user: u\n  password: p\n"
                        << "  host: 127.0.0.1\n  port: 1\n  name: n\n";
    return path;
  }

  std::string logLink() const { return dir_ / "log/nimbrel.log"; }

  // The values repeat those of writeConfig: duration 24 shows as period=24 and count 7 as count=7.
  // A change there must be made here too.
  std::string setupLine() const {
    return "logFile=" + logLink() + ", period=24, count=7, prefix=zelm:nimbrel, logLevel=debug\n";
  }

  // argv[0] is the full path of the binary, the same text that the tests hand to ExpectedUsage.
  // The Service is built straight into the caller's variable, without a copy or move.
  Service start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Service(argv, dir_.path());
  }

  // gtest makes a new fixture object for each test, so no two tests share a folder. Services
  // started within one test do share it, along with .stdout and .stderr, so the exact comparisons
  // in loops need each start to begin with empty files.
  testing::TempDir dir_;
};

// The last two cases mix options: -v wins over a later -h, and with -c missing.yaml the status is
// 0, not the 2 that reading a missing file gives.
TEST_F(Startup, VersionRequestsWriteTheVersionTextWithoutAConfiguration) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-v"}, {"-version"}, {"--version"}, {"-v", "-h"}, {"-c", "missing.yaml", "-v"}}) {
    Service service = start(args);
    EXPECT_EQ(service.exitStatus(), 0) << args[0];
    EXPECT_EQ(service.out(), testing::ExpectedVersionText());
    EXPECT_EQ(service.err(), "");
  }
}

TEST_F(Startup, HelpWritesTheUsageToStandardError) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}}) {
    Service service = start(args);
    // Usage that was asked for ends with 0; the same usage after an option error ends with 2.
    EXPECT_EQ(service.exitStatus(), 0);
    EXPECT_EQ(service.out(), "");
    EXPECT_EQ(service.err(), testing::ExpectedUsage(binary()));
  }
}

TEST_F(Startup, OptionErrorsWriteTheMessageAndUsageWithStatusTwo) {
  // Each entry pairs the arguments with the first line expected on standard error; the usage text
  // follows that line.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-c"}, "flag needs an argument: -c"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---v"}, "bad flag syntax: ---v"},
  };
  for (const auto& [args, message] : cases) {
    Service service = start(args);
    EXPECT_EQ(service.exitStatus(), 2) << message;
    EXPECT_EQ(service.out(), "");
    EXPECT_EQ(service.err(), message + "\n" + testing::ExpectedUsage(binary()));
  }
}

TEST_F(Startup, AMissingConfigurationEndsWithStatusTwo) {
  Service service = start({"-c", dir_ / "missing.yaml"});
  EXPECT_EQ(service.exitStatus(), 2);
  // The message goes to standard output and repeats the path just as -c gave it.
  EXPECT_EQ(service.out(), "Read yaml config file error: open " + (dir_ / "missing.yaml") +
                               ": no such file or directory\n");
  EXPECT_EQ(service.err(), "");
}

TEST_F(Startup, WithoutDashCTheDefaultPathIsReadFromTheWorkingDirectory) {
  // "x -v": option processing stops at x, so -v is not seen.
  Service service = start({"x", "-v"});
  EXPECT_EQ(service.exitStatus(), 2);
  EXPECT_EQ(service.out(),
            "Read yaml config file error: open ./etc/nimbrelconf.yaml: no such "
            "file or directory\n");

  ::mkdir((dir_ / "etc").c_str(), 0755);
  std::ofstream(dir_ / "etc/nimbrelconf.yaml") << "logger:\n  duration: \"1\"\n";
  // Setting the flag to false asks for no version text, so the configuration is read. Both runs
  // write to the same .stdout, which is why the first run's output is checked before this start.
  Service loaded = start({"-version=false"});
  EXPECT_EQ(loaded.exitStatus(), 3);
  EXPECT_EQ(loaded.out().rfind("Unmarshal error: yaml: line 2: ", 0), 0u) << loaded.out();
}

TEST_F(Startup, AConfigurationThatDoesNotDecodeEndsWithStatusThree) {
  // Besides plain syntax errors and a repeated key: an unclosed quote that would take in every
  // key after it, a last key without its colon, and counts outside what works.
  for (const std::string& text :
       {std::string("logger: [\n"), std::string("gtp: 1\ngtp: 2\n"),
        std::string("database:\n  name: \"nimbrel\n  host: db\n  port: 3306\n  user: u\n"),
        std::string("database:\n  name: nimbrel\n  host\n"),
        std::string("dissector:\n  timeout: 115964117\n"),
        std::string("store:\n  batchMillis: 86400000\n"),
        std::string("store:\n  batchRows: 9223372036854775807\n")}) {
    // Opening the stream empties the file, so each pass sees its own text alone.
    std::ofstream(dir_ / "bad.yaml") << text;
    Service service = start({"-c", dir_ / "bad.yaml"});
    EXPECT_EQ(service.exitStatus(), 3) << text;
    const std::string out = service.out();
    // rfind from position 0 tests for a prefix: it gives 0 when the text begins that way and npos
    // otherwise. The line number that follows is not compared.
    EXPECT_EQ(out.rfind("Unmarshal error: yaml: line ", 0), 0u) << out;
    // The first line feed must be the last character. Empty output would pass here, as find and
    // size() - 1 both give npos, but the prefix check above catches it.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  }
}

TEST_F(Startup, ABindConflictEndsWithStatusOneAfterItsLogLine) {
  // Lives to the end of the test, so the port is still held when the service tries to bind it.
  TakenPort taken;
  Service service = start({"-c", writeConfig(taken.addr())});
  EXPECT_EQ(service.exitStatus(), 1);
  EXPECT_EQ(service.out(), setupLine());
  const std::string log = testing::ReadText(logLink());
  EXPECT_NE(log.find("[zelm:nimbrel] [info ] "), std::string::npos) << log;
  EXPECT_NE(log.find(": " + kBanner + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[zelm:nimbrel] [error] "), std::string::npos) << log;
  EXPECT_NE(log.find(": read from connect failed, err: bind " + taken.addr() +
                     ": address already in use\n"),
            std::string::npos)
      << log;
}

TEST_F(Startup, AnAddressThatDoesNotResolveEndsWithStatusOne) {
  // The top-level name .invalid is reserved and never resolves, so the outcome does not depend on
  // the network.
  Service service = start({"-c", writeConfig("nosuch.invalid:2152")});
  EXPECT_EQ(service.exitStatus(), 1);
  const std::string log = testing::ReadText(logLink());
  // The search text stops after the address; the resolver's reason, which can differ between
  // systems, is not compared.
  EXPECT_NE(log.find(": Failed to ResolveUDPAddr: lookup udp nosuch.invalid:2152: "),
            std::string::npos)
      << log;
}

TEST_F(Startup, ARejectedDatabaseSettingEndsWithStatusTwoAfterTheBanner) {
  // A bind to port 0 gets a free port, so the address cannot be what ends this run.
  Service service = start({"-c", writeConfig("127.0.0.1:0", "type: foo")});
  EXPECT_EQ(service.exitStatus(), 2);
  EXPECT_EQ(service.out(), setupLine() + "dborm.initDbClient err: unsupported driver name: foo\n");
  const std::string log = testing::ReadText(logLink());
  EXPECT_NE(log.find(": " + kBanner + "\n"), std::string::npos) << log;
}

TEST_F(Startup, BatchModeWithoutASpoolFolderEndsWithStatusTwoBeforeTheLoggerStarts) {
  const std::string path = writeConfig("127.0.0.1:0");
  // Append mode keeps the configuration already written; a plain open would empty the file.
  std::ofstream(path, std::ios::app) << "store:\n  mode: batch\n";
  Service service = start({"-c", path});
  EXPECT_EQ(service.exitStatus(), 2);
  // The whole output is compared, so a set-up line from the logger would fail the test.
  EXPECT_EQ(service.out(), "store config err: store.spool must name a folder in batch mode\n");
}

TEST_F(Startup, ASpoolFolderInUseEndsWithStatusTwoAfterTheBanner) {
  const std::string spool = dir_ / "spool";
  ::mkdir(spool.c_str(), 0755);
  // An flock lock conflicts with one requested through another open of the same file, and this one
  // lasts until the descriptor is closed. So the close comes after the service has ended.
  const int lock = ::open((spool + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const std::string path = writeConfig("127.0.0.1:0");
  std::ofstream(path, std::ios::app) << "store:\n  mode: batch\n  spool: " << spool << "\n";
  Service service = start({"-c", path});
  EXPECT_EQ(service.exitStatus(), 2);
  ::close(lock);
  EXPECT_EQ(service.out(), setupLine() + "dborm.batchStore err: spool folder " + spool +
                               " is in use by another process\n");
}

TEST_F(Startup, AnInvalidLogFileNameEndsWithStatusFourBeforeTheLoggerStarts) {
  Service service = start({"-c", writeConfig("127.0.0.1:0", "type: mysql", dir_ / "log/x%q")});
  EXPECT_EQ(service.exitStatus(), 4);
  const std::string out = service.out();
  EXPECT_EQ(out.rfind("InitLogger err: ", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line, no set-up line: " << out;
}

TEST_F(Startup, AStartedServiceWaitsWith1024Workers) {
  std::string addr;
  {
    // The inner block closes this socket before the service starts; left open, it would cause the
    // bind conflict tested above.
    TakenPort probe;  // a free port, released for the service
    addr = probe.addr();
  }
  Service service = start({"-c", writeConfig(addr)});
  // The log is read only after all workers wait in their receive, when start-up is over.
  ASSERT_TRUE(testing::WaitUntil([&] { return service.receivingThreads() == 1024; }))
      << service.receivingThreads() << " receiving; stdout: " << service.out();
  EXPECT_EQ(service.out(), setupLine());
  const std::string log = testing::ReadText(logLink());
  EXPECT_NE(log.find("[zelm:nimbrel] [debug] "), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(": ZELM nimbrel version: ") + global::Version + "\n"),
            std::string::npos)
      << log;
  // The search above has its line feed right after the version, so it cannot match this longer
  // line: both lines must be in the log.
  EXPECT_NE(log.find(std::string(": ZELM nimbrel version: ") + global::Version + " " +
                     global::BuildTime + " " + global::BuildToolVersion + "\n"),
            std::string::npos)
      << log;
  ::testing::Test::RecordProperty("idle_rss_kb", std::to_string(service.statusKb("VmRSS")));
  // The memory figures are recorded and printed for information; no limit is checked.
  std::printf("nimbrel with 1024 idle workers: VmRSS %ld kB, VmSize %ld kB\n",
              service.statusKb("VmRSS"), service.statusKb("VmSize"));
  // Here -1 is the wanted result. The short limit matters because a service that keeps running
  // uses up the whole wait.
  EXPECT_EQ(service.exitStatus(milliseconds(200)), -1) << "the service keeps running";
}

}  // namespace
}  // namespace nimbrel
