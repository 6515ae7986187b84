#include "lib/global/fifo_slots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "test/support/wait_until.h"

namespace nimbrel {
namespace {

using ::testing::ElementsAre;

// Callers that queue one after the other get the slot in that order.
TEST(FifoSlotsTest, WaitersAreAdmittedInArrivalOrder) {
  FifoSlots slots(1);
  auto first = std::make_unique<FifoSlots::Hold>(slots);
  std::mutex mutex;
  std::vector<int> admitted;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      FifoSlots::Hold hold(slots);
      std::lock_guard lock(mutex);
      admitted.push_back(i);
    });
    // The next waiter starts only once this one is queued.
    ASSERT_TRUE(testing::WaitUntil([&] { return slots.waiting() == std::size_t(i) + 1; }));
  }
  first.reset();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_THAT(admitted, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(slots.waiting(), 0u);
}

// Every slot is taken before anyone waits, and no more run at once than there are slots.
TEST(FifoSlotsTest, AsManyRunAtOnceAsThereAreSlots) {
  FifoSlots slots(3);
  std::vector<std::unique_ptr<FifoSlots::Hold>> holds;
  for (int i = 0; i < 3; ++i) holds.push_back(std::make_unique<FifoSlots::Hold>(slots));
  EXPECT_EQ(slots.waiting(), 0u);
  std::thread fourth([&] { FifoSlots::Hold hold(slots); });
  ASSERT_TRUE(testing::WaitUntil([&] { return slots.waiting() == 1; }));
  holds.pop_back();
  fourth.join();
  EXPECT_EQ(slots.waiting(), 0u);
}

}  // namespace
}  // namespace nimbrel
