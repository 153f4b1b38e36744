#pragma once
// A counting semaphore awaited by coroutines without blocking their threads. Waiters are served
// in the order they began to wait: a released permit passes straight to the oldest waiter.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessary::runtime {

class AsyncSemaphore {
 public:
  // Holds one permit until destroyed.
  class Permit {
   public:
    explicit Permit(AsyncSemaphore* s) : s_(s) {}
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        reset();
        s_ = std::exchange(o.s_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    ~Permit() { reset(); }
    // Gives the permit back now.
    void reset() {
      if (auto* s = std::exchange(s_, nullptr)) s->release();
    }

   private:
    AsyncSemaphore* s_;
  };

  explicit AsyncSemaphore(std::size_t permits) : free_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;

  // One permit, waiting as long as needed; nothing when the semaphore is closed (before or while
  // waiting).
  boost::asio::awaitable<std::optional<Permit>> acquire() {
    const bool granted = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
        [this](auto handler) {
          auto executor = boost::asio::get_associated_executor(handler);
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          // Resumes the waiter on its own executor, never inside the caller of release().
          auto resume = [h, executor](bool granted) {
            boost::asio::post(executor, [h, granted]() mutable { std::move (*h)(granted); });
          };
          std::unique_lock l(m_);
          if (closed_) {
            l.unlock();
            resume(false);
          } else if (free_ > 0 && waiters_.empty()) {
            --free_;
            ++held_;
            l.unlock();
            resume(true);
          } else {
            waiters_.push_back(std::move(resume));
          }
        },
        boost::asio::use_awaitable);
    if (!granted) co_return std::nullopt;
    co_return Permit(this);
  }

  // Refuses every later acquire and wakes the waiters with nothing. Held permits stay valid.
  void close() {
    std::deque<std::function<void(bool)>> waiters;
    {
      std::lock_guard l(m_);
      closed_ = true;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w(false);
  }

  // Permits held right now, and the waiters queued.
  std::size_t held() const {
    std::lock_guard l(m_);
    return held_;
  }
  std::size_t waiting() const {
    std::lock_guard l(m_);
    return waiters_.size();
  }

 private:
  void release() {
    std::unique_lock l(m_);
    if (waiters_.empty()) {
      --held_;
      ++free_;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    l.unlock();
    next(true);  // the permit passes to the oldest waiter
  }

  mutable std::mutex m_;
  std::size_t free_;
  std::size_t held_ = 0;
  bool closed_ = false;
  std::deque<std::function<void(bool)>> waiters_;
};

}  // namespace tessary::runtime
