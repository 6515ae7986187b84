#include "nimbrel/worker_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "test/support/wait_until.h"

namespace nimbrel {
namespace {

using std::chrono::milliseconds;

// Counts the threads among these that still exist. (The whole process is no measure: a
// sanitizer's runtime starts threads of its own.)
std::size_t stillRunning(const std::multiset<long>& threads) {
  std::size_t count = 0;
  for (const long thread : std::set<long>(threads.begin(), threads.end())) {
    if (std::filesystem::exists("/proc/self/task/" + std::to_string(thread))) ++count;
  }
  return count;
}

// What the runs saw: how many ran, on which threads, and how many run at this moment.
struct Runs {
  std::mutex lock;
  std::multiset<long> threads;
  std::atomic<int> finished{0};
  std::atomic<int> runningNow{0};
  std::atomic<bool> release{true};
};

void* recordRun(void* argument) {
  auto* runs = static_cast<Runs*>(argument);
  ++runs->runningNow;
  {
    std::lock_guard<std::mutex> hold(runs->lock);
    runs->threads.insert(::syscall(SYS_gettid));
  }
  while (!runs->release) std::this_thread::sleep_for(milliseconds(1));
  --runs->runningNow;
  ++runs->finished;
  return nullptr;
}

// One test, since finished workers wait for ten seconds and would carry over into the next.
TEST(WorkerThread, RunsEachStartOnceReusesFinishedThreadsAndEndsThemWhenIdle) {
  // Started one after another, the runs share the thread of the first.
  Runs sequential;
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(startWorkerThread(recordRun, &sequential), 0);
    ASSERT_TRUE(testing::WaitUntil([&] { return sequential.finished == i; }));
    std::this_thread::sleep_for(milliseconds(50));  // the worker goes back to wait
  }
  EXPECT_EQ(sequential.threads.size(), 5u);
  EXPECT_EQ(std::set<long>(sequential.threads.begin(), sequential.threads.end()).size(), 1u)
      << "a finished worker is reused for the next run";

  // Started while the others still run, every run gets a thread of its own, and runs once.
  Runs concurrent;
  concurrent.release = false;
  constexpr int kAtOnce = 64;
  for (int i = 0; i < kAtOnce; ++i) ASSERT_EQ(startWorkerThread(recordRun, &concurrent), 0);
  ASSERT_TRUE(testing::WaitUntil([&] { return concurrent.runningNow == kAtOnce; }))
      << concurrent.runningNow << " running";
  concurrent.release = true;
  ASSERT_TRUE(testing::WaitUntil([&] { return concurrent.finished == kAtOnce; }));
  EXPECT_EQ(std::set<long>(concurrent.threads.begin(), concurrent.threads.end()).size(),
            static_cast<std::size_t>(kAtOnce));

  // Workers that nobody needs end after their idle time.
  std::multiset<long> used = sequential.threads;
  used.insert(concurrent.threads.begin(), concurrent.threads.end());
  EXPECT_GT(stillRunning(used), 0u) << "finished workers wait to be reused";
  EXPECT_TRUE(testing::WaitUntil([&] { return stillRunning(used) == 0; },
                                 std::chrono::seconds(30), milliseconds(100)))
      << stillRunning(used) << " workers still running";
}

}  // namespace
}  // namespace nimbrel
