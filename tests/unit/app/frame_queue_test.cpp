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

// A frame's text: its name, filled up to `size` bytes.
std::string text(const std::string& name, std::size_t size) { return name + std::string(size - name.size(), '.'); }

TEST(FrameQueue, MakesRoomByBytes) {
  const auto K = Delivery::keep, M = Delivery::merge, D = Delivery::droppable;
  struct Sized {
    std::string name;
    std::size_t size;
    Delivery delivery;
    std::string key;
  };
  struct Case {
    std::string name;
    std::vector<Sized> pushes;  // into a queue of 1,000 bytes
    std::vector<std::string> taken;
    std::uint64_t merged, dropped;
  };
  const std::vector<Case> cases = {
      {"a line pushes out as many of the oldest lines as it needs",
       {{"l1", 300, D, ""}, {"l2", 300, D, ""}, {"l3", 300, D, ""}, {"l4", 500, D, ""}},
       {"l3", "l4"},
       0,
       2},
      {"a line that would not fit beside the frames to keep is the one left out",
       {{"c1", 700, K, ""}, {"l1", 200, D, ""}, {"l2", 400, D, ""}},
       {"c1", "l1"},
       0,
       1},
      {"frames to keep go in past the bound, after the lines",
       {{"l1", 300, D, ""}, {"c1", 700, K, ""}, {"c2", 700, K, ""}},
       {"c1", "c2"},
       0,
       1},
      {"a progress reading replaces its twin, then makes room by bytes",
       {{"p1", 400, M, "a"}, {"l1", 300, D, ""}, {"p2", 600, M, "a"}, {"q1", 200, M, "b"}},
       {"p2", "q1"},
       1,
       1},
      {"a frame longer than the whole bound goes into an empty queue", {{"l1", 1500, D, ""}}, {"l1"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameQueue q(100, 1000);
    for (const auto& p : c.pushes) q.push(text(p.name, p.size), p.delivery, p.key);
    auto stats = q.stats();
    EXPECT_EQ(stats.merged, c.merged);
    EXPECT_EQ(stats.dropped, c.dropped);
    std::vector<std::string> names;
    for (const auto& f : q.take()) names.push_back(f.substr(0, 2));
    EXPECT_EQ(names, c.taken);
  }
}

TEST(FrameQueue, FramesBeingWrittenCountAgainstTheBound) {
  FrameQueue q(100, 1000);
  q.push(text("l1", 600), Delivery::droppable);
  auto writing = q.take_shared();
  ASSERT_EQ(writing.size(), 1u);
  EXPECT_EQ(q.stats().bytes, 600u);
  // While l1 is being written only 400 bytes are left: l2 is left out, c1 goes in all the same.
  q.push(text("l2", 600), Delivery::droppable);
  q.push(text("c1", 600), Delivery::keep);
  EXPECT_EQ(q.stats().dropped, 1u);
  EXPECT_EQ(q.stats().bytes, 1200u);
  q.written();
  q.push(text("l3", 300), Delivery::droppable);
  auto next = q.take_shared();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0]->substr(0, 2), "c1");
  EXPECT_EQ(next[1]->substr(0, 2), "l3");
}

TEST(FrameQueue, AQueueThatFeedsOthersHandsOnHowEachFrameMayBeTreated) {
  const auto K = Delivery::keep, M = Delivery::merge, D = Delivery::droppable;
  FrameQueue feed(100, 1 << 20);
  feed.push("p1", M, "a");
  feed.push("l1", D);
  feed.push("c1", K);
  feed.push("p2", M, "a");
  // Below its bound the feeding queue kept all four; the reader's queue of two makes room by them.
  FrameQueue reader(2, 1 << 20);
  for (const auto& f : feed.take_hinted()) reader.push(f.frame, f.delivery, f.key);
  EXPECT_TRUE(feed.empty());
  EXPECT_EQ(reader.stats().merged, 1u);
  EXPECT_EQ(reader.stats().dropped, 1u);
  EXPECT_EQ(reader.take(), (V{"c1", "p2"}));
}

TEST(FrameQueue, AMillionFramesAgainstAStalledReader) {
  // A task printing a million lines with a progress reading every ten, and a status change every
  // 100,000, to a reader that took one batch and stopped writing it: the queue and that batch stay
  // within the bytes and the frames of the bound, the status changes all stay, in order, and the
  // last progress and the last lines are the ones kept.
  const std::size_t max_bytes = 256 << 10;
  FrameQueue q(FrameQueue::kMaxFrames, max_bytes);
  std::vector<FrameQueue::SharedFrame> writing;
  const std::string filler(300, '-');  // lines long enough that the bytes are the bound
  for (int i = 0; i < 1'000'000; ++i) {
    q.push("log " + std::to_string(i) + " " + filler, Delivery::droppable);
    if (i % 10 == 0) q.push("progress " + std::to_string(i), Delivery::merge, "task");
    if (i % 100'000 == 0) q.push("changed " + std::to_string(i), Delivery::keep);
    if (i == 500) writing = q.take_shared();
    ASSERT_LE(q.size(), FrameQueue::kMaxFrames + 1) << i;
    ASSERT_LE(q.stats().bytes, max_bytes) << i;
  }
  auto stats = q.stats();
  EXPECT_LE(stats.peak_bytes, max_bytes);
  EXPECT_GT(stats.dropped, 900'000u);
  // Once the batch is written only the queued frames count.
  q.written();
  const std::size_t queued = q.stats().bytes;
  auto frames = q.take();
  std::size_t sum = 0;
  for (const auto& f : frames) sum += f.size();
  EXPECT_EQ(sum, queued);
  std::vector<std::string> changed, progress;
  for (const auto& f : frames) {
    if (f.rfind("changed ", 0) == 0) changed.push_back(f);
    if (f.rfind("progress ", 0) == 0) progress.push_back(f);
  }
  EXPECT_EQ(changed.size(), 9u);  // the first went out with the batch taken
  for (std::size_t i = 0; i < changed.size(); ++i)
    EXPECT_EQ(changed[i], "changed " + std::to_string((i + 1) * 100'000));
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], "progress 999990");
  EXPECT_EQ(frames.back().substr(0, 11), "log 999999 ");
  EXPECT_EQ(stats.dropped + stats.merged + frames.size() + writing.size(), 1'000'000u + 100'000u + 10u);
}

}  // namespace
}  // namespace tessary::runtime
