#include "runtime/frame_queue.hpp"

#include <algorithm>

namespace tessary::runtime {

FrameQueue::Entry* FrameQueue::at(std::uint64_t seq) {
  if (seq < front_seq_ || seq - front_seq_ >= entries_.size()) return nullptr;
  return &entries_[seq - front_seq_];
}

void FrameQueue::kill(Entry& e) {
  e.live = false;
  --live_;
  bytes_ -= e.text->size();
  e.text.reset();
  std::string().swap(e.key);
}

void FrameQueue::append(SharedFrame frame, Delivery delivery, std::string key, bool owned) {
  const std::uint64_t seq = front_seq_ + entries_.size();
  if (delivery == Delivery::merge) merge_at_[key].push_back(seq);
  if (delivery == Delivery::droppable) droppable_at_.push_back(seq);
  bytes_ += frame->size();
  entries_.push_back(Entry{std::move(frame), std::move(key), delivery, true, owned});
  ++live_;
  peak_ = std::max(peak_, live_);
  // Holes cost a little memory each; keep them fewer than the frames around them.
  while (!entries_.empty() && !entries_.front().live) {
    entries_.pop_front();
    ++front_seq_;
  }
  if (entries_.size() > 2 * live_ + 1024) compact();
}

void FrameQueue::compact() {
  std::deque<Entry> kept;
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
  if (!full())
    return append(std::move(frame), delivery, delivery == Delivery::merge ? std::string(key) : std::string(), owned);

  if (delivery == Delivery::merge) {
    auto it = merge_at_.find(std::string(key));
    bool replaced = false;
    if (it != merge_at_.end()) {
      for (std::uint64_t seq : it->second)
        if (Entry* old = at(seq); old && old->live) {
          kill(*old);
          ++merged_;
          replaced = true;
        }
      it->second.clear();
    }
    if (replaced) return append(std::move(frame), delivery, std::string(key), owned);
  }
  // Make room by leaving out the oldest droppable frame still queued.
  while (!droppable_at_.empty()) {
    Entry* oldest = at(droppable_at_.front());
    droppable_at_.pop_front();
    if (oldest && oldest->live) {
      kill(*oldest);
      ++dropped_;
      return append(std::move(frame), delivery, delivery == Delivery::merge ? std::string(key) : std::string(), owned);
    }
  }
  if (delivery == Delivery::droppable) {
    ++dropped_;
    return;
  }
  append(std::move(frame), delivery, delivery == Delivery::merge ? std::string(key) : std::string(), owned);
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
  clear();
  return out;
}

void FrameQueue::clear() {
  front_seq_ += entries_.size();
  entries_.clear();
  merge_at_.clear();
  droppable_at_.clear();
  live_ = 0;
  bytes_ = 0;
}

}  // namespace tessary::runtime
