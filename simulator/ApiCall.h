#ifndef ZOLMA_SIMULATOR_APICALL_H
#define ZOLMA_SIMULATOR_APICALL_H

#include <optional>
#include <type_traits>

#include "simulator/LastStatus.h"
#include "simulator/Library.h"
#include "simulator/StatusError.h"

namespace qvsim {

// The frame of every exported function: a pending "fail" for the function
// answers at once (a negative status) or after the call (a non-negative one);
// otherwise the call leaves 0, or the status it threw together with its zero
// value. Nothing is thrown across the C interface.
template <typename Body>
auto apiCall(const char* function, Body&& body) noexcept -> decltype(body()) {
  using Result = decltype(body());
  try {
    const std::optional<int32_t> injected = Library::instance().failures().take(function);
    if (injected && *injected < 0) {
      setLastStatus(*injected);
      return Result();
    }
    setLastStatus(status::kOk);
    if constexpr (std::is_void_v<Result>) {
      body();
      if (injected) setLastStatus(*injected);
      return;
    } else {
      Result result = body();
      if (injected) setLastStatus(*injected);
      return result;
    }
  } catch (const StatusError& error) {
    setLastStatus(error.status());
  } catch (...) {
    setLastStatus(status::kUnsuccessful);
  }
  return Result();
}

// apiCall with the library's lock held around the body.
template <typename Body>
auto lockedCall(const char* function, Body&& body) noexcept -> decltype(body()) {
  return apiCall(function, [&]() -> decltype(body()) {
    Library::Access access(Library::instance());
    return body();
  });
}

// A function without a model: the handle checks (-25, -3, -7, -11), then -2.
template <typename Result>
Result notSupported(const char* function, uint32_t handle, uint32_t type) noexcept {
  return lockedCall(function, [&]() -> Result {
    Library::instance().usable(handle, type);
    throw StatusError(status::kNotSupported);
  });
}

}  // namespace qvsim

#endif
