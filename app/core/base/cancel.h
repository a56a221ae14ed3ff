#pragma once

// A stop asked for from another thread (the window's "Cancelar"). Long jobs look at it between
// items (files, documents, packages), never inside one, so what was done before the stop is whole
// and kept. Copies share the same flag.

#include <atomic>
#include <memory>

namespace orvanta::cancel {

class Token {
 public:
  Token() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void pedir() const { flag_->store(true, std::memory_order_relaxed); }
  bool pedida() const { return flag_->load(std::memory_order_relaxed); }
  // The same stop: copies of one token.
  bool operator==(const Token& otro) const { return flag_ == otro.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace orvanta::cancel
