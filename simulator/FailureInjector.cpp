/*
 * Keeps a queue of forced statuses for each function name and hands them out one call at a time.
 */
#include "simulator/FailureInjector.h"

namespace qvsim {

void FailureInjector::add(std::string function, int32_t status, uint32_t count) {
  std::lock_guard lock(mutex_);
  pending_[std::move(function)].push_back({status, count});
  any_.store(true, std::memory_order_release);
}

void FailureInjector::clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  any_.store(false, std::memory_order_release);
}

std::optional<int32_t> FailureInjector::take(std::string_view function) {
  if (!any_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = pending_.find(function);
  if (it == pending_.end()) return std::nullopt;
  // A queue in the map has at least one entry, since the last one to go takes the queue with it.
  Entry& entry = it->second.front();
  const int32_t status = entry.status;
  // A count of 2 serves two calls.
  if (--entry.remaining == 0) {
    it->second.pop_front();
    if (it->second.empty()) pending_.erase(it);
    any_.store(!pending_.empty(), std::memory_order_release);
  }
  return status;
}

}  // namespace qvsim
