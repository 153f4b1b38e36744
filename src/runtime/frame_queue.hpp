#pragma once
// The bounded queue of event frames waiting for one reader (an event stream of the test host, the
// window's page). Below its bound it keeps every frame in order. At the bound it makes room
// instead of growing: a frame that may be merged replaces the queued frames with the same key, and
// the oldest droppable frames go until the new one fits (a droppable frame that cannot fit is left
// out itself); frames to keep are always kept.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary::runtime {

// How a frame may be treated when its reader lags.
enum class Delivery : std::uint8_t {
  keep,       // always delivered, in order
  merge,      // only the newest frame per key matters (a progress reading)
  droppable,  // may be dropped (a log line that the log file keeps)
};

class FrameQueue {
 public:
  // Full at `max_frames` frames or `max_bytes` bytes of frame text, whichever comes first. The
  // bytes count the frames taken for writing until the writer reports them written. A frame is
  // always taken into an empty queue, however long.
  static constexpr std::size_t kMaxFrames = 2000;
  static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

  explicit FrameQueue(std::size_t max_frames = kMaxFrames, std::size_t max_bytes = kMaxBytes)
      : max_frames_(max_frames), max_bytes_(max_bytes) {}

  // A frame's text that several queues may hold at once.
  using SharedFrame = std::shared_ptr<const std::string>;

  // Queues a frame; `key` tells merge frames apart (ignored for the others).
  void push(std::string frame, Delivery delivery, std::string_view key = {});
  // The same for a frame shared with other queues: it is never copied.
  void push(SharedFrame frame, Delivery delivery, std::string_view key = {});
  // Takes every queued frame, oldest first.
  std::vector<std::string> take();
  // The same for a writer that calls written() once it has written them: until then they count
  // against the byte bound, so the queue and the frames being written stay within it together.
  std::vector<SharedFrame> take_shared();
  void written() { in_flight_ = 0; }
  // Every queued frame with how it may be treated, oldest first: for a queue that feeds others.
  struct Hinted {
    SharedFrame frame;
    Delivery delivery;
    std::string key;
  };
  std::vector<Hinted> take_hinted();
  bool empty() const { return live_ == 0; }
  std::size_t size() const { return live_; }

  struct Stats {
    std::size_t queued = 0;     // frames waiting now
    std::size_t peak = 0;       // most frames ever waiting at once
    std::uint64_t merged = 0;   // frames replaced by a newer one with the same key
    std::uint64_t dropped = 0;  // droppable frames left out
    std::size_t bytes = 0;      // bytes waiting or being written now
    std::size_t peak_bytes = 0;
  };
  Stats stats() const { return {live_, peak_, merged_, dropped_, bytes_ + in_flight_, peak_bytes_}; }

 private:
  struct Entry {
    SharedFrame text;
    std::string key;  // merge frames only
    Delivery delivery;
    bool live = true;
    bool owned = false;  // pushed as a string: no other queue holds it
  };
  // Whether a frame of `size` bytes fits once the droppable frames of `freed` frames and bytes are
  // gone.
  bool fits(std::size_t size, std::size_t freed_frames = 0, std::size_t freed_bytes = 0) const;
  Entry* at(std::uint64_t seq);
  void kill(Entry& e);
  void push_frame(SharedFrame frame, Delivery delivery, std::string_view key, bool owned);
  void append(SharedFrame frame, Delivery delivery, std::string key, bool owned);
  void clear();
  void compact();

  std::size_t max_frames_, max_bytes_;
  std::deque<Entry> entries_;    // live frames and the holes left by merged or dropped ones
  std::uint64_t front_seq_ = 0;  // sequence number of entries_.front()
  std::unordered_map<std::string, std::vector<std::uint64_t>> merge_at_;  // key -> its queued frames
  std::deque<std::uint64_t> droppable_at_;  // sequences of queued droppable frames, oldest first
  std::size_t live_ = 0, bytes_ = 0, peak_ = 0;
  std::size_t droppable_live_ = 0, droppable_bytes_ = 0;  // the share of droppable frames
  std::size_t in_flight_ = 0, peak_bytes_ = 0;
  std::uint64_t merged_ = 0, dropped_ = 0;
};

}  // namespace tessary::runtime
