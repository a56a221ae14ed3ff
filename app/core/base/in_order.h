#pragma once

// Work on a list done by a few threads ahead of its consumer and handed over in list order: reading and
// parsing the next files overlaps what the caller does with the current one (a database commit, a write
// to standard output). A bounded window keeps memory flat however long the list.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace orvanta {

template <class T>
class InOrder {
 public:
  // Makes produce(0) … produce(count - 1) on `workers` threads, at most `window` of them ahead of the
  // item last taken by next().
  InOrder(std::size_t count, unsigned workers, std::size_t window, std::function<T(std::size_t)> produce)
      : count_(count), window_(window < 1 ? 1 : window), produce_(std::move(produce)), slots_(window_) {
    for (unsigned k = 0; k < (workers < 1 ? 1 : workers); ++k) threads_.emplace_back([this] { work(); });
  }
  // Stops the threads once their current item is done, whatever has not been taken.
  ~InOrder() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    space_.notify_all();
    for (auto& t : threads_) t.join();
  }
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  // The next item, in list order; throws what producing it threw. Call at most `count` times.
  T next() {
    Outcome out;
    {
      std::unique_lock lock(mutex_);
      auto& slot = slots_[taken_ % window_];
      filled_.wait(lock, [&] { return slot.has_value(); });
      out = std::move(*slot);
      slot.reset();
      ++taken_;
    }
    space_.notify_all();
    if (auto* failure = std::get_if<std::exception_ptr>(&out)) std::rethrow_exception(*failure);
    return std::move(std::get<T>(out));
  }

 private:
  using Outcome = std::variant<T, std::exception_ptr>;

  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stop_ || claimed_ >= count_ || claimed_ < taken_ + window_; });
        if (stop_ || claimed_ >= count_) return;
        i = claimed_++;
      }
      Outcome out;
      try {
        out = produce_(i);
      } catch (...) {
        out = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        slots_[i % window_] = std::move(out);
      }
      filled_.notify_all();
    }
  }

  const std::size_t count_;
  const std::size_t window_;
  const std::function<T(std::size_t)> produce_;
  std::mutex mutex_;
  std::condition_variable space_, filled_;
  std::vector<std::optional<Outcome>> slots_;
  std::size_t claimed_ = 0, taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvanta
