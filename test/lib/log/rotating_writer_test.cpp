#include "lib/log/rotating_writer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/log/init_logger.h"
#include "lib/log/line_writer.h"
#include "lib/log/logger.h"
#include "test/support/sanitized_build.h"
#include "test/support/test_env.h"

namespace nimbrel::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using TimePoint = std::chrono::system_clock::time_point;

TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s,
              std::chrono::nanoseconds extra = {}) {
  const std::chrono::sys_days day = std::chrono::year{y} / mo / d;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      day.time_since_epoch() + std::chrono::hours(h) + std::chrono::minutes(mi) +
      std::chrono::seconds(s) + extra));
}

// Sets the process's time zone for one test and puts the previous one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Runs a test from another working directory and goes back afterwards.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path) : saved_(fs::current_path()) {
    fs::current_path(path);
  }
  ~ScopedWorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// A clock the test moves by hand; every copy of clock() reads the same time.
class ManualClock {
 public:
  explicit ManualClock(TimePoint start)
      : now_(std::make_shared<std::atomic<TimePoint::rep>>(start.time_since_epoch().count())) {}
  void Set(TimePoint t) { now_->store(t.time_since_epoch().count()); }
  TimePoint Now() const { return TimePoint(TimePoint::duration(now_->load())); }
  Clock clock() const {
    return [now = now_] { return TimePoint(TimePoint::duration(now->load())); };
  }

 private:
  std::shared_ptr<std::atomic<TimePoint::rep>> now_;
};

std::shared_ptr<RotatingWriter> makeWriter(const std::string& file, std::int64_t duration,
                                           const ManualClock& clock) {
  auto made = getWriter(file, duration, clock.clock());
  if (!made) {
    ADD_FAILURE() << made.error().message();
    return nullptr;
  }
  return *made;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Sets a path's modification time; for a link, the link's own time.
void setModified(const std::string& path, TimePoint when) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(nanos.count() / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(nanos.count() % 1'000'000'000);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool present(const std::string& path) {
  return fs::symlink_status(path).type() != fs::file_type::not_found;
}

// The removal runs in a task of its own; wait until it has taken the given paths.
bool waitUntilGone(const std::vector<std::string>& paths) {
  for (int i = 0; i < 500; ++i) {
    bool any = false;
    for (const auto& p : paths) any = any || present(p);
    if (!any) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// ---------------------------------------------------------------------------------------------
// File names

struct NamingCase {
  const char* zone;  // POSIX TZ: "XXX-8" is eight hours east of UTC
  std::int64_t duration;
  TimePoint at;
  const char* suffix;
};

TEST(RotatingWriterNamingTest, NamesFilesByTheLocalStartOfTheirPeriod) {
  const TimePoint t = utc(2024, 3, 5, 13, 45, 10);
  const NamingCase cases[] = {
      {"UTC0", 1, t, "2024030513"},
      {"UTC0", 1, utc(2024, 3, 5, 13, 0, 0) - 1ns, "2024030512"},
      {"UTC0", 1, utc(2024, 3, 5, 13, 0, 0), "2024030513"},
      {"XXX-8", 1, t, "2024030521"},
      {"XXX5", 1, t, "2024030508"},
      {"XXX-5:30", 1, t, "2024030518"},
      // 5 and 23 hours: hourly names, periods from whole multiples counted from 1970 in UTC.
      {"UTC0", 5, t, "2024030512"},
      {"XXX-8", 5, t, "2024030520"},
      {"UTC0", 23, t, "2024030417"},
      {"XXX5", 23, t, "2024030412"},
      // From 24 on: daily names.
      {"UTC0", 24, t, "20240305"},
      {"XXX5", 24, t, "20240304"},
      // UTC+8, one day: before 08:00 local the file is the previous day's.
      {"XXX-8", 24, utc(2024, 3, 5, 23, 59, 59, 999'999'999ns), "20240305"},
      {"XXX-8", 24, utc(2024, 3, 6, 0, 0, 0), "20240306"},
      {"UTC0", 48, t, "20240304"},
      {"UTC0", 48, utc(2024, 3, 5, 23, 59, 59), "20240304"},
      {"UTC0", 48, utc(2024, 3, 6, 0, 0, 0), "20240306"},
      // Negative: hourly names, periods of the absolute value.
      {"UTC0", -3, t, "2024030512"},
      {"XXX-8", -3, t, "2024030520"},
      {"UTC0", -30, t, "2024030512"},
      // 0: one file a day.
      {"UTC0", 0, t, "20240305"},
      {"XXX5", 0, t, "20240304"},
      // Periods longer than any time: one period from 1970 on.
      {"XXX-8", std::numeric_limits<std::int64_t>::max(), t, "19700101"},
      {"UTC0", std::numeric_limits<std::int64_t>::min(), t, "1970010100"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.zone << " duration " << c.duration << " -> " << c.suffix);
    ScopedTimeZone zone(c.zone);
    ManualClock clock(c.at);
    auto writer = makeWriter("/var/log/nimbrel.log", c.duration, clock);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->NameFor(c.at), std::string("/var/log/nimbrel.log-") + c.suffix);
  }
}

TEST(RotatingWriterNamingTest, InvalidConversionFailsConstruction) {
  auto made = getWriter("/var/log/nimbrel-%M.log", 24);
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().message(), HasSubstr("\"%M\""));
}

// ---------------------------------------------------------------------------------------------
// Switching

class RotatingWriterTest : public ::testing::Test {
 protected:
  std::string name(const char* suffix) const { return file + "-" + suffix; }
  void write(RotatingWriter& writer, const std::string& line) {
    WriteResult result = writer.Write(line);
    EXPECT_FALSE(result.error.has_value()) << result.error->message();
    EXPECT_EQ(result.count, line.size());
  }

  ScopedTimeZone zone{"UTC0"};
  testing::TempDir dir;
  std::string file = dir / "nimbrel.log";
  ManualClock clock{utc(2024, 3, 5, 13, 45, 10)};
};

TEST_F(RotatingWriterTest, FirstLineOpensTheFileAndTheLinkFollowsEverySwitch) {
  auto writer = makeWriter(file, 1, clock);
  EXPECT_THAT(namesIn(dir.path()), ::testing::IsEmpty());

  write(*writer, "one\n");
  write(*writer, "two\n");
  EXPECT_EQ(testing::ReadText(name("2024030513")), "one\ntwo\n");
  EXPECT_EQ(fs::read_symlink(file).string(), name("2024030513"));
  EXPECT_THAT(namesIn(dir.path()), UnorderedElementsAre("nimbrel.log", "nimbrel.log-2024030513"));
  struct stat status {};
  ASSERT_EQ(stat(name("2024030513").c_str(), &status), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0644 & ~mask);

  clock.Set(utc(2024, 3, 5, 14, 0, 0));
  write(*writer, "three\n");
  EXPECT_EQ(testing::ReadText(name("2024030514")), "three\n");
  EXPECT_EQ(fs::read_symlink(file).string(), name("2024030514"));

  // Back to an earlier period: its file is appended to and the link follows.
  clock.Set(utc(2024, 3, 5, 13, 59, 59));
  write(*writer, "four\n");
  EXPECT_EQ(testing::ReadText(name("2024030513")), "one\ntwo\nfour\n");
  EXPECT_EQ(testing::ReadText(name("2024030514")), "three\n");
  EXPECT_EQ(fs::read_symlink(file).string(), name("2024030513"));
  EXPECT_THAT(namesIn(dir.path()), UnorderedElementsAre("nimbrel.log", "nimbrel.log-2024030513",
                                                        "nimbrel.log-2024030514"));
}

TEST_F(RotatingWriterTest, LeftoverLockFailsTheSwitchButLinesGoToTheNewFile) {
  auto writer = makeWriter(file, 1, clock);
  write(*writer, "one\n");
  writeFile(name("2024030514_lock"), "");
  writeFile(name("ancient"), "");
  setModified(name("ancient"), clock.Now() - 30 * 24h);

  clock.Set(utc(2024, 3, 5, 14, 5, 0));
  ::testing::internal::CaptureStderr();
  write(*writer, "two\n");
  const std::string failed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed, "failed to rotate: open " + name("2024030514_lock") + ": file exists\n");
  // The same period again runs no second switch.
  ::testing::internal::CaptureStderr();
  write(*writer, "three\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(testing::ReadText(name("2024030514")), "two\nthree\n");
  EXPECT_EQ(testing::ReadText(name("2024030513")), "one\n");
  EXPECT_EQ(fs::read_symlink(file).string(), name("2024030513"));
  EXPECT_TRUE(present(name("2024030514_lock")));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(present(name("ancient"))) << "a failed switch removes nothing";
}

TEST_F(RotatingWriterTest, RemovesFilesOlderThanSevenDaysByModificationTime) {
  // The cutoff comes from the writer's clock, far from the real time of the files.
  const TimePoint cutoff = clock.Now() - 7 * 24h;
  const std::string oldTarget = dir / "old-target";
  const std::string recentTarget = dir / "recent-target";
  writeFile(oldTarget, "");
  setModified(oldTarget, cutoff - 1h);
  writeFile(recentTarget, "");
  setModified(recentTarget, cutoff + 1h);

  const std::vector<std::string> removed = {name("2024022712"), name("at-cutoff"),
                                            name("old-link")};
  writeFile(removed[0], "");
  setModified(removed[0], cutoff - 1h);
  writeFile(removed[1], "");
  setModified(removed[1], cutoff);
  fs::create_symlink(oldTarget, removed[2]);
  setModified(removed[2], cutoff + 1h);

  const std::vector<std::string> kept = {name("2024022714"),
                                         name("2024020100_lock"),
                                         name("2024020100_symlink"),
                                         dir / "other.log-2024020100",
                                         name("recent-link"),
                                         name("dangling-link"),
                                         oldTarget,
                                         recentTarget};
  writeFile(kept[0], "");
  setModified(kept[0], cutoff + 1s);
  for (int i = 1; i <= 3; ++i) {
    writeFile(kept[i], "");
    setModified(kept[i], cutoff - 24h);
  }
  fs::create_symlink(recentTarget, kept[4]);
  setModified(kept[4], cutoff - 24h);
  fs::create_symlink(dir / "missing", kept[5]);
  setModified(kept[5], cutoff - 24h);

  auto writer = makeWriter(file, 1, clock);
  write(*writer, "one\n");
  EXPECT_TRUE(waitUntilGone(removed));
  for (const auto& path : kept) EXPECT_TRUE(present(path)) << path;
  EXPECT_EQ(testing::ReadText(name("2024030513")), "one\n");
}

TEST_F(RotatingWriterTest, GlobCharactersInTheFileNameStandForThemselves) {
  file = dir / "nim[1].log";
  const std::string own = file + "-2024010100";
  const std::string other = dir / "nim1.log-2024010100";
  for (const auto& path : {own, other}) {
    writeFile(path, "");
    setModified(path, clock.Now() - 30 * 24h);
  }
  auto writer = makeWriter(file, 1, clock);
  write(*writer, "one\n");
  EXPECT_TRUE(waitUntilGone({own}));
  EXPECT_TRUE(present(other));
}

TEST_F(RotatingWriterTest, RegularFileAtTheLinkPathIsReplacedByTheLink) {
  writeFile(file, "left from before\n");
  auto writer = makeWriter(file, 24, clock);
  write(*writer, "one\n");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(testing::ReadText(file), "one\n");
}

TEST_F(RotatingWriterTest, EmptyFileNameWritesInTheWorkingDirectoryWithoutLink) {
  ScopedWorkingDirectory inside(dir.path());
  writeFile("-ancient", "");
  setModified("-ancient", clock.Now() - 30 * 24h);
  writeFile("keep.txt", "");
  setModified("keep.txt", clock.Now() - 30 * 24h);

  auto writer = makeWriter("", 1, clock);
  write(*writer, "one\n");
  EXPECT_EQ(testing::ReadText("-2024030513"), "one\n");
  EXPECT_TRUE(waitUntilGone({"-ancient"}));
  EXPECT_THAT(namesIn("."), UnorderedElementsAre("-2024030513", "keep.txt"));
}

// The link lives in the log folder, so its target must be read from there.
TEST_F(RotatingWriterTest, RelativeFileInAFolderGetsALinkThatResolves) {
  ScopedWorkingDirectory inside(dir.path());
  fs::create_directory("log");
  auto writer = makeWriter("./log/nimbrel.log", 24, clock);
  write(*writer, "one\n");
  EXPECT_EQ(fs::read_symlink("log/nimbrel.log").string(), "nimbrel.log-20240305");
  EXPECT_EQ(testing::ReadText("log/nimbrel.log"), "one\n");
}

TEST_F(RotatingWriterTest, UnopenableFileLosesTheLineAndTheNextLineTriesAgain) {
  file = dir / "missing/nimbrel.log";
  auto writer = makeWriter(file, 1, clock);
  WriteResult lost = writer->Write("lost\n");
  ASSERT_TRUE(lost.error.has_value());
  EXPECT_EQ(lost.count, 0u);
  EXPECT_EQ(lost.error->message(), "open " + name("2024030513") + ": no such file or directory");

  fs::create_directory(dir / "missing");
  write(*writer, "kept\n");
  EXPECT_EQ(testing::ReadText(name("2024030513")), "kept\n");
  EXPECT_EQ(fs::read_symlink(file).string(), name("2024030513"));
}

// Leaves only `spare` descriptors free while it lives (under a lowered limit), so that the next
// open beyond them fails with "too many open files".
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// The switch opens the new file and its lock file, then lists the folder for old files. A
// listing that fails is a failed switch, not a folder without old files.
#ifndef SANITIZED_BUILD
// Under AddressSanitizer the process ends with status 1 and no report once every descriptor but
// two is taken (its runtime needs descriptors of its own); the normal build runs this test.
TEST_F(RotatingWriterTest, AFolderThatCannotBeListedFailsTheSwitch) {
  writeFile(name("ancient"), "");
  setModified(name("ancient"), clock.Now() - 30 * 24h);
  auto writer = makeWriter(file, 1, clock);
  ::testing::internal::CaptureStderr();
  {
    DescriptorsTaken allButTwo(2);
    write(*writer, "one\n");
  }
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "failed to rotate: glob " + file + "-*: open " + dir.path() + ": too many open files\n");
  EXPECT_EQ(testing::ReadText(name("2024030513")), "one\n");
  EXPECT_EQ(fs::read_symlink(file).string(), name("2024030513"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(present(name("ancient"))) << "nothing is removed after a failed listing";

  // The next switch lists the folder again.
  clock.Set(utc(2024, 3, 5, 14, 0, 0));
  ::testing::internal::CaptureStderr();
  write(*writer, "two\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(waitUntilGone({name("ancient")}));
}
#endif

TEST_F(RotatingWriterTest, RestartWithinAPeriodAppends) {
  write(*makeWriter(file, 1, clock), "before restart\n");
  write(*makeWriter(file, 1, clock), "after restart\n");
  EXPECT_EQ(testing::ReadText(name("2024030513")), "before restart\nafter restart\n");
}

TEST_F(RotatingWriterTest, RepeatedLocalHourKeepsItsFileWithoutASwitch) {
  ScopedTimeZone eastern("EST5EDT,M3.2.0,M11.1.0");
  clock.Set(utc(2024, 11, 3, 5, 30, 0));  // 01:30 summer time
  auto writer = makeWriter(file, 1, clock);
  write(*writer, "summer\n");
  writeFile(name("2024110301_lock"), "");  // a switch to this name would now fail
  clock.Set(utc(2024, 11, 3, 6, 30, 0));   // 01:30 again, standard time
  ::testing::internal::CaptureStderr();
  write(*writer, "winter\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::ReadText(name("2024110301")), "summer\nwinter\n");
}

// ---------------------------------------------------------------------------------------------
// Concurrency

TEST_F(RotatingWriterTest, LinesFromManyThreadsStayWholeAcrossSwitches) {
  // Every line moves the writer's clock on by ten minutes, so a switch comes every six lines
  // and threads meet in it often.
  auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
  const TimePoint start = utc(2024, 3, 5, 13, 0, 0);
  auto made = getWriter(file, 1, [ticks, start] {
    return start + std::chrono::duration_cast<TimePoint::duration>(ticks->fetch_add(1) * 10min);
  });
  ASSERT_TRUE(made);
  auto writer = *made;
  InstallLogger(NewDovrLogger3(addSync(writer), "zelm:nimbrel", kServiceFlags, kDebug));

  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string payload(static_cast<std::size_t>(i % 97) * 7, 'x');
        if (i % 3 == 0) Infof("t{} n{} {}", t, i, payload);
        if (i % 3 == 1) Errorf("t{} n{} {}\n", t, i, payload);
        if (i % 3 == 2) Debug(fmt::format("t{}", t), fmt::format("n{}", i), payload);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "switches ran into each other";

  const std::regex layout(R"(\[zelm:nimbrel\] \[(info |error|debug)\] \d{4}/\d{2}/\d{2} )"
                          R"(\d{2}:\d{2}:\d{2}\.\d{6} rotating_writer_test\.cpp:\d+: )"
                          R"(t(\d) n(\d+) (x*))");
  std::set<std::pair<int, int>> seen;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (fs::is_symlink(entry.path())) continue;
    ++files;
    std::istringstream content(testing::ReadText(entry.path()));
    for (std::string line; std::getline(content, line);) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, layout)) << line;
      const int t = std::stoi(match[2]);
      const int i = std::stoi(match[3]);
      EXPECT_EQ(match[4].length(), static_cast<std::size_t>(i % 97) * 7) << line;
      EXPECT_TRUE(seen.emplace(t, i).second) << "twice: " << line;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(files, kThreads * kLines / 6);
}

TEST_F(RotatingWriterTest, BoundaryCrossedWhileThreadsWriteIntoALeftoverLock) {
  // Threads write without pause while the clock moves past the hour, where a lock file is left
  // over from a switch that never ended: the one failed switch is reported once, and no line is
  // lost, doubled, torn or put back into the old file once a thread has reached the new one.
  auto writer = makeWriter(file, 1, clock);
  write(*writer, "first\n");
  writeFile(name("2024030514_lock"), "");

  constexpr int kThreads = 4;
  constexpr int kLinesAfter = 200;  // each thread's lines once it has seen the new file
  std::atomic<bool> crossed{false};
  std::array<std::atomic<int>, kThreads> written{};
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int after = 0;
      for (int i = 0; after < kLinesAfter; ++i) {
        const bool late = crossed.load();
        write(*writer, fmt::format("t{} n{}\n", t, i));
        written[t] = i + 1;
        if (late) ++after;
      }
    });
  }
  // Let every thread write in the old hour first.
  for (const auto& count : written) {
    while (count.load() < 50) std::this_thread::yield();
  }
  clock.Set(utc(2024, 3, 5, 14, 0, 0));
  crossed = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to rotate: open " + name("2024030514_lock") + ": file exists\n");

  std::vector<std::vector<int>> before(kThreads), after(kThreads);
  const auto collect = [&](const std::string& path, std::vector<std::vector<int>>& into) {
    std::istringstream content(testing::ReadText(path));
    for (std::string line; std::getline(content, line);) {
      if (line == "first") continue;
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "t%d n%d", &t, &i), 2) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      into[t].push_back(i);
    }
  };
  collect(name("2024030513"), before);
  collect(name("2024030514"), after);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread's lines in order: a run in the old file, the rest in the new one.
    std::vector<int> all = before[t];
    all.insert(all.end(), after[t].begin(), after[t].end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(written[t].load())) << "thread " << t;
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int>(i)) << t;
    EXPECT_GE(before[t].size(), 50u);
    EXPECT_GE(after[t].size(), static_cast<std::size_t>(kLinesAfter));
  }
  EXPECT_EQ(fs::read_symlink(file).string(), name("2024030513")) << "a failed switch moves no link";
  EXPECT_TRUE(present(name("2024030514_lock")));
}

}  // namespace
}  // namespace nimbrel::log
