// Work done ahead on threads and handed over in list order.
#include "app/core/base/in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvanta {
namespace {

TEST(InOrder, HandsOverInListOrderWhateverOrderTheThreadsFinishIn) {
  struct Case {
    std::size_t count;
    unsigned workers;
    std::size_t window;
  } cases[] = {{0, 1, 4}, {1, 1, 1}, {50, 1, 4}, {50, 4, 8}, {50, 3, 1}, {7, 8, 2}};
  for (const auto& c : cases) {
    InOrder<std::string> in(c.count, c.workers, c.window, [](std::size_t i) {
      // Later items finish first within each group, so the threads' order differs from the list's.
      std::this_thread::sleep_for(std::chrono::microseconds((7 - i % 7) * 200));
      return std::to_string(i);
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(in.next(), std::to_string(i)) << c.workers;
  }
}

// Waits until `n` reaches `at_least`, then a little longer, and returns what it is then.
std::size_t settled(const std::atomic<std::size_t>& n, std::size_t at_least) {
  for (int i = 0; i < 5000 && n.load() < at_least; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return n.load();
}

TEST(InOrder, NeverWorksMoreThanTheWindowAhead) {
  std::atomic<std::size_t> started{0};
  InOrder<int> in(100, 4, 3, [&](std::size_t i) {
    ++started;
    return static_cast<int>(i);
  });
  EXPECT_EQ(settled(started, 3), 3u);
  EXPECT_EQ(in.next(), 0);
  EXPECT_EQ(settled(started, 4), 4u);
}

TEST(InOrder, AFailureComesOutAtItsOwnPlaceAndTheRestStillArrives) {
  InOrder<int> in(5, 2, 2, [](std::size_t i) {
    if (i == 2) throw std::runtime_error("archivo 2 ilegible");
    return static_cast<int>(i);
  });
  EXPECT_EQ(in.next(), 0);
  EXPECT_EQ(in.next(), 1);
  try {
    in.next();
    ADD_FAILURE() << "the failure of item 2 was not handed over";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "archivo 2 ilegible");
  }
  EXPECT_EQ(in.next(), 3);
  EXPECT_EQ(in.next(), 4);
}

TEST(InOrder, LeavingEarlyStopsTheThreads) {
  std::atomic<std::size_t> made{0};
  {
    InOrder<int> in(1000000, 2, 4, [&](std::size_t i) {
      ++made;
      return static_cast<int>(i);
    });
    EXPECT_EQ(in.next(), 0);
  }
  EXPECT_LE(made.load(), 8u);
}

}  // namespace
}  // namespace orvanta
