#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <map>

#include "runtime/async_semaphore.hpp"

namespace tessary::media {
namespace {

namespace asio = boost::asio;

// Every coroutine takes a permit, records it and parks it in `held` until the test drops it.
struct Bench {
  asio::io_context io;
  runtime::AsyncSemaphore sem{4};
  std::vector<int> granted;
  std::vector<int> refused;
  std::map<int, runtime::AsyncSemaphore::Permit> held;

  void start(int id) {
    asio::co_spawn(
        io,
        [this, id]() -> asio::awaitable<void> {
          auto permit = co_await sem.acquire();
          if (!permit) {
            refused.push_back(id);
            co_return;
          }
          granted.push_back(id);
          held.emplace(id, std::move(*permit));
        },
        asio::detached);
  }
  // Runs what is ready; waiting coroutines keep the context busy, so it is polled, not run.
  void settle() {
    io.restart();
    io.poll();
  }
  ~Bench() {
    held.clear();
    sem.close();
    settle();
  }
};

TEST(MediaQueryLimitSemaphore, FourAtOnceThenFirstComeFirstServed) {
  Bench b;
  for (int id = 1; id <= 7; ++id) b.start(id);
  b.settle();
  EXPECT_EQ(b.granted, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(b.sem.held(), 4u);
  EXPECT_EQ(b.sem.waiting(), 3u);

  b.held.erase(3);  // a released permit goes to the oldest waiter
  b.settle();
  EXPECT_EQ(b.granted, (std::vector<int>{1, 2, 3, 4, 5}));
  b.start(8);
  b.settle();
  b.held.erase(1);
  b.held.erase(2);
  b.settle();
  EXPECT_EQ(b.granted, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(b.sem.held(), 4u);
  EXPECT_EQ(b.sem.waiting(), 1u);

  b.held.clear();
  b.settle();
  EXPECT_EQ(b.granted.back(), 8);
  b.held.clear();
  EXPECT_EQ(b.sem.held(), 0u);
  // All four free again.
  for (int id = 10; id < 14; ++id) b.start(id);
  b.settle();
  EXPECT_EQ(b.sem.held(), 4u);
  EXPECT_EQ(b.sem.waiting(), 0u);
}

TEST(MediaQueryLimitSemaphore, ClosingRefusesWaitersAndLaterCallers) {
  Bench b;
  for (int id = 1; id <= 6; ++id) b.start(id);
  b.settle();
  b.sem.close();
  b.settle();
  EXPECT_EQ(b.refused, (std::vector<int>{5, 6}));
  b.start(7);
  b.settle();
  EXPECT_EQ(b.refused.back(), 7);
  b.held.clear();  // held permits are still given back
  EXPECT_EQ(b.sem.held(), 0u);
}

}  // namespace
}  // namespace tessary::media
