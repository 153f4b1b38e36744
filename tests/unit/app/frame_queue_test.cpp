#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/frame_queue.hpp"

namespace tessary::runtime {
namespace {

using V = std::vector<std::string>;

struct Push {
  std::string frame;
  Delivery delivery;
  std::string key;
};

TEST(FrameQueue, MakesRoomAtItsBoundAndKeepsOrder) {
  const auto K = Delivery::keep, M = Delivery::merge, D = Delivery::droppable;
  struct Case {
    std::string name;
    std::size_t max_frames;
    std::vector<Push> pushes;
    V taken;
    std::uint64_t merged, dropped;
  };
  const std::vector<Case> cases = {
      {"below the bound every frame stays, merge frames too",
       10,
       {{"p1", M, "a"}, {"l1", D, ""}, {"p2", M, "a"}, {"c1", K, ""}},
       {"p1", "l1", "p2", "c1"},
       0,
       0},
      {"a droppable frame pushes out the oldest droppable one",
       3,
       {{"l1", D, ""}, {"c1", K, ""}, {"l2", D, ""}, {"l3", D, ""}, {"l4", D, ""}},
       {"c1", "l3", "l4"},
       0,
       2},
      {"a merge frame replaces its queued twins and goes to the end",
       3,
       {{"p1", M, "a"}, {"q1", M, "b"}, {"c1", K, ""}, {"p2", M, "a"}, {"q2", M, "b"}, {"p3", M, "a"}},
       {"c1", "q2", "p3"},
       3,
       0},
      {"frames to keep are never left out, even past the bound",
       2,
       {{"c1", K, ""}, {"c2", K, ""}, {"c3", K, ""}, {"l1", D, ""}, {"c4", K, ""}},
       {"c1", "c2", "c3", "c4"},
       0,
       1},
      {"a keep or a merge frame without a twin takes the room of a droppable one",
       3,
       {{"l1", D, ""}, {"l2", D, ""}, {"l3", D, ""}, {"c1", K, ""}, {"p1", M, "a"}},
       {"l3", "c1", "p1"},
       0,
       2},
      {"merging is per key",
       2,
       {{"p1", M, "a"}, {"q1", M, "b"}, {"r1", M, "c"}, {"q2", M, "b"}},
       {"p1", "r1", "q2"},
       1,
       0},
      {"every twin queued before the bound goes",
       3,
       {{"p1", M, "a"}, {"p2", M, "a"}, {"c1", K, ""}, {"p3", M, "a"}},
       {"c1", "p3"},
       2,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameQueue q(c.max_frames, 1 << 20);
    for (const auto& p : c.pushes) q.push(p.frame, p.delivery, p.key);
    auto stats = q.stats();
    EXPECT_EQ(stats.queued, c.taken.size());
    EXPECT_EQ(stats.merged, c.merged);
    EXPECT_EQ(stats.dropped, c.dropped);
    EXPECT_EQ(q.take(), c.taken);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.take(), V{});
  }
}

TEST(FrameQueue, ByteBoundAndAMillionFramesAgainstAStalledReader) {
  // Two frames of 600 bytes fill a budget of 1,000 bytes.
  FrameQueue small(100, 1000);
  small.push(std::string(600, 'a'), Delivery::droppable);
  small.push(std::string(600, 'b'), Delivery::droppable);
  small.push(std::string(600, 'c'), Delivery::droppable);
  EXPECT_EQ(small.take(), (V{std::string(600, 'b'), std::string(600, 'c')}));

  // A task printing a million lines with a progress reading every ten, and a status change every
  // 100,000: the queue stays at its bound, the status changes all stay, in order, and the last
  // progress and the last lines are the ones kept.
  FrameQueue q;
  for (int i = 0; i < 1'000'000; ++i) {
    q.push("log " + std::to_string(i), Delivery::droppable);
    if (i % 10 == 0) q.push("progress " + std::to_string(i), Delivery::merge, "task");
    if (i % 100'000 == 0) q.push("changed " + std::to_string(i), Delivery::keep);
    ASSERT_LE(q.size(), FrameQueue::kMaxFrames + 1) << i;
  }
  auto stats = q.stats();
  EXPECT_LE(stats.peak, FrameQueue::kMaxFrames + 1);
  auto frames = q.take();
  std::vector<std::string> changed, progress;
  for (const auto& f : frames) {
    if (f.rfind("changed ", 0) == 0) changed.push_back(f);
    if (f.rfind("progress ", 0) == 0) progress.push_back(f);
  }
  EXPECT_EQ(changed.size(), 10u);
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(changed[i], "changed " + std::to_string(i * 100'000));
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], "progress 999990");
  EXPECT_EQ(frames.back(), "log 999999");
  EXPECT_EQ(stats.dropped + stats.merged + frames.size(), 1'000'000u + 100'000u + 10u);
}

}  // namespace
}  // namespace tessary::runtime
