#pragma once
// Stopping a fold from another thread. A caller that may want to stop a fold (the main window's
// Cancel button) owns a StopToken and installs it with a StopScope on the thread that runs the
// fold; the long loops of the folders (the DP fills, the refold searches) call
// throw_if_stop_requested(), which throws FoldCancelled once the token was triggered. Without
// a scope on the thread nothing can stop it and the check costs one thread-local load.
#include <atomic>
#include <memory>

namespace coilwork {

// Deliberately not a std::exception: the folders' best-effort steps catch std::exception and go
// on without their extras, and a stop must pass through them to the caller that asked for it.
class FoldCancelled {
 public:
  const char* what() const noexcept { return "fold cancelled"; }
};

// A shared stop flag: copies see the same flag; request_stop() may be called from any thread.
class StopToken {
 public:
  StopToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void request_stop() const { flag_->store(true, std::memory_order_relaxed); }
  bool stop_requested() const { return flag_->load(std::memory_order_relaxed); }

 private:
  friend class StopScope;
  std::shared_ptr<std::atomic<bool>> flag_;
};

namespace detail {
// The flag of the fold running on this thread, or null.
inline thread_local const std::atomic<bool>* current_stop_flag = nullptr;
}  // namespace detail

// Makes `token` the stop flag of every fold run on this thread while the scope lives; scopes
// nest (the outer flag returns when the inner scope ends).
class StopScope {
 public:
  explicit StopScope(const StopToken& token) : token_(token), previous_(detail::current_stop_flag) {
    detail::current_stop_flag = token_.flag_.get();
  }
  ~StopScope() { detail::current_stop_flag = previous_; }
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  StopToken token_;  // keeps the flag alive while installed
  const std::atomic<bool>* previous_;
};

// True once the token installed on this thread was triggered.
inline bool stop_requested() {
  const std::atomic<bool>* flag = detail::current_stop_flag;
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// The check the folders' long loops make: throws FoldCancelled after a stop request.
inline void throw_if_stop_requested() {
  if (stop_requested()) throw FoldCancelled();
}

}  // namespace coilwork
