#ifndef ZOLMA_SIMULATOR_FAILUREINJECTOR_H
#define ZOLMA_SIMULATOR_FAILUREINJECTOR_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qvsim {

// Pending "fail" commands: the next calls of a named function, from any
// thread, end with a given status. Entries for one function are served in the
// order they were given.
class FailureInjector {
 public:
  void add(std::string function, int32_t status, uint32_t count);
  void clear();
  // The status the next call of `function` must leave, if a failure is pending;
  // takes one count of it.
  std::optional<int32_t> take(std::string_view function);

 private:
  struct Entry {
    int32_t status;
    uint32_t remaining;
  };

  std::mutex mutex_;
  std::atomic<bool> any_{false};  // spares every call the mutex while nothing is pending
  std::map<std::string, std::deque<Entry>, std::less<>> pending_;
};

}  // namespace qvsim

#endif
