#include "lib/decode/dissect/capture_file_keeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test/support/test_env.h"

namespace nimbrel::decode {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes the file the way a dissector run would, inside its use.
void useOnce(CaptureFileKeeper& keeper, const std::string& path) {
  CaptureFileKeeper::Use use(keeper, path);
  std::ofstream(use.path()) << "capture";
}

std::vector<std::string> pathsIn(const testing::TempDir& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(dir / ("ng" + std::to_string(i) + ".pcap"));
  return paths;
}

int existing(const std::vector<std::string>& paths) {
  return static_cast<int>(std::count_if(paths.begin(), paths.end(),
                                        [](const std::string& path) { return fs::exists(path); }));
}

TEST(CaptureFileKeeperTest, KeepZeroRemovesEachFileWhenItsUseEnds) {
  testing::TempDir dir;
  CaptureFileKeeper keeper(0s);
  const std::vector<std::string> paths = pathsIn(dir, 200);
  for (const std::string& path : paths) useOnce(keeper, path);
  EXPECT_EQ(existing(paths), 0);
  EXPECT_EQ(keeper.kept(), 0u);
}

// Many messages with distinct timestamps leave the files of the last keep time only.
TEST(CaptureFileKeeperTest, FilesOlderThanTheKeepTimeGoWhenALaterUseEnds) {
  testing::TempDir dir;
  CaptureFileKeeper keeper(1s);
  const std::vector<std::string> old = pathsIn(dir, 100);
  for (const std::string& path : old) useOnce(keeper, path);
  EXPECT_EQ(existing(old), 100);
  EXPECT_EQ(keeper.kept(), 100u);
  std::this_thread::sleep_for(1100ms);
  const std::string fresh = dir / "pf1.pcap";
  useOnce(keeper, fresh);
  EXPECT_EQ(existing(old), 0);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(keeper.kept(), 1u);
}

// A file used again counts from its latest use: an old end does not remove it.
TEST(CaptureFileKeeperTest, AFileUsedAgainIsKeptFromItsLatestUse) {
  testing::TempDir dir;
  CaptureFileKeeper keeper(1s);
  const std::string reused = dir / "ng7.pcap";
  useOnce(keeper, reused);
  std::this_thread::sleep_for(600ms);
  useOnce(keeper, reused);
  std::this_thread::sleep_for(600ms);  // the first use ended over a second ago, the second not
  useOnce(keeper, dir / "ng8.pcap");
  EXPECT_TRUE(fs::exists(reused));
  EXPECT_EQ(keeper.kept(), 2u);
}

// A file being written or read is never removed, however old its last finished use.
TEST(CaptureFileKeeperTest, AFileInUseIsNeverRemoved) {
  testing::TempDir dir;
  CaptureFileKeeper keeper(1s);
  const std::string busy = dir / "ng1.pcap";
  useOnce(keeper, busy);
  std::this_thread::sleep_for(1100ms);
  std::promise<void> inUse, done;
  std::thread user([&] {
    CaptureFileKeeper::Use use(keeper, busy);
    std::ofstream(use.path()) << "capture";
    inUse.set_value();
    done.get_future().wait();
    EXPECT_TRUE(fs::exists(busy)) << "removed while in use";
  });
  inUse.get_future().wait();
  useOnce(keeper, dir / "ng2.pcap");  // sweeps the expired end of busy's first use
  EXPECT_TRUE(fs::exists(busy));
  done.set_value();
  user.join();
  EXPECT_TRUE(fs::exists(busy));  // its latest use has just ended
}

}  // namespace
}  // namespace nimbrel::decode
