/*
 * Keeps frames in arrival order and finds them by number: entry i of the deque has number
 * front_seq_ + i. push_frame() tries the bounds first; when the queue is full it kills queued
 * frames, which leaves holes instead of shifting entries, so the numbers held in merge_at_ and
 * droppable_at_ stay good. append() then adds the new frame and trims holes. The take methods skip
 * holes and empty the queue. Nothing here locks, so threads sharing a queue need a lock of their
 * own.
 */
#include "runtime/frame_queue.hpp"

#include <algorithm>

namespace tessary::runtime {

FrameQueue::Entry* FrameQueue::at(std::uint64_t seq) {
  // The lower bound is tested first because the unsigned subtraction would wrap. With front_seq_
  // 10 and 3 entries, 10 to 12 are found; 9 and 13 give null.
  if (seq < front_seq_ || seq - front_seq_ >= entries_.size()) return nullptr;
  return &entries_[seq - front_seq_];
}

bool FrameQueue::fits(std::size_t size, std::size_t freed_frames, std::size_t freed_bytes) const {
  const std::size_t frames = live_ - freed_frames, bytes = bytes_ - freed_bytes + in_flight_;
  // An oversized frame gets in only when nothing is queued or being written. Otherwise, with a
  // bound of 100 bytes, 60 queued and 30 in flight, a frame of 10 fits and one of 11 does not.
  if (frames == 0 && in_flight_ == 0) return true;
  return frames < max_frames_ && bytes + size <= max_bytes_;
}

// The entry must be live, or the counts would go down twice. Its slot stays in the deque as a
// hole.
void FrameQueue::kill(Entry& e) {
  e.live = false;
  --live_;
  bytes_ -= e.text->size();
  if (e.delivery == Delivery::droppable) {
    --droppable_live_;
    droppable_bytes_ -= e.text->size();
  }
  e.text.reset();
  std::string().swap(e.key);
}

void FrameQueue::append(SharedFrame frame, Delivery delivery, std::string key, bool owned) {
  const std::uint64_t seq = front_seq_ + entries_.size();
  if (delivery == Delivery::merge) merge_at_[key].push_back(seq);
  if (delivery == Delivery::droppable) {
    droppable_at_.push_back(seq);
    ++droppable_live_;
    droppable_bytes_ += frame->size();
  }
  bytes_ += frame->size();
  entries_.push_back(Entry{std::move(frame), std::move(key), delivery, true, owned});
  ++live_;
  peak_ = std::max(peak_, live_);
  peak_bytes_ = std::max(peak_bytes_, bytes_ + in_flight_);
  // Holes cost a little memory each; keep them fewer than the frames around them.
  while (!entries_.empty() && !entries_.front().live) {
    entries_.pop_front();
    ++front_seq_;
  }
  // Holes behind a live front frame cannot be popped. With 100 live frames, compaction starts
  // above 1,224 entries.
  if (entries_.size() > 2 * live_ + 1024) compact();
}

void FrameQueue::compact() {
  std::deque<Entry> kept;
  // Starting past every number in use means an old number finds nothing instead of another frame:
  // front 10 with 5 entries gives base 15.
  const std::uint64_t base = front_seq_ + entries_.size();  // a fresh range of numbers
  merge_at_.clear();
  droppable_at_.clear();
  for (auto& e : entries_) {
    if (!e.live) continue;
    const std::uint64_t seq = base + kept.size();
    if (e.delivery == Delivery::merge) merge_at_[e.key].push_back(seq);
    if (e.delivery == Delivery::droppable) droppable_at_.push_back(seq);
    kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  front_seq_ = base;
}

void FrameQueue::push(std::string frame, Delivery delivery, std::string_view key) {
  push_frame(std::make_shared<std::string>(std::move(frame)), delivery, key, true);
}

void FrameQueue::push(SharedFrame frame, Delivery delivery, std::string_view key) {
  push_frame(std::move(frame), delivery, key, false);
}

void FrameQueue::push_frame(SharedFrame frame, Delivery delivery, std::string_view key, bool owned) {
  const std::size_t size = frame->size();
  std::string merge_key = delivery == Delivery::merge ? std::string(key) : std::string();
  if (fits(size)) return append(std::move(frame), delivery, std::move(merge_key), owned);

  if (delivery == Delivery::merge) {
    // Below the bound, frames with one key pile up, so several may go here. The new frame joins
    // the tail, not their place.
    if (auto it = merge_at_.find(merge_key); it != merge_at_.end()) {
      for (std::uint64_t seq : it->second)
        if (Entry* old = at(seq); old && old->live) {
          kill(*old);
          ++merged_;
        }
      it->second.clear();
    }
  }
  // A droppable frame that would not fit even with every other droppable frame gone is the one
  // left out; the queued lines stay.
  if (delivery == Delivery::droppable && !fits(size, droppable_live_, droppable_bytes_)) {
    ++dropped_;
    return;
  }
  // Make room by leaving out the oldest droppable frames still queued.
  while (!fits(size) && !droppable_at_.empty()) {
    Entry* oldest = at(droppable_at_.front());
    droppable_at_.pop_front();
    if (oldest && oldest->live) {
      kill(*oldest);
      ++dropped_;
    }
  }
  // Keep and merge frames get here even when no room could be made, and then exceed the bounds.
  append(std::move(frame), delivery, std::move(merge_key), owned);
}

std::vector<std::string> FrameQueue::take() {
  std::vector<std::string> out;
  out.reserve(live_);
  for (auto& e : entries_) {
    if (!e.live) continue;
    // A frame pushed as a string was made here, not const, and no one else holds it: moved out.
    if (e.owned && e.text.use_count() == 1) out.push_back(std::move(const_cast<std::string&>(*e.text)));
    else out.push_back(*e.text);
  }
  clear();
  return out;
}

std::vector<FrameQueue::SharedFrame> FrameQueue::take_shared() {
  std::vector<SharedFrame> out;
  out.reserve(live_);
  for (auto& e : entries_)
    if (e.live) out.push_back(std::move(e.text));
  // Saved now because clear() zeroes it. The sum below grows if frames are taken again before
  // written(), which resets it to zero.
  const std::size_t taken = bytes_;
  clear();
  in_flight_ += taken;
  return out;
}

std::vector<FrameQueue::Hinted> FrameQueue::take_hinted() {
  std::vector<Hinted> out;
  out.reserve(live_);
  for (auto& e : entries_)
    if (e.live) out.push_back(Hinted{std::move(e.text), e.delivery, std::move(e.key)});
  clear();
  return out;
}

void FrameQueue::clear() {
  // Numbers move on and are not reused. Peaks, the merged and dropped counts and in_flight_
  // outlive the clearing.
  front_seq_ += entries_.size();
  entries_.clear();
  merge_at_.clear();
  droppable_at_.clear();
  live_ = 0;
  bytes_ = 0;
  droppable_live_ = 0;
  droppable_bytes_ = 0;
}

}  // namespace tessary::runtime
