#ifndef ZOLMA_SIMULATOR_STATUSERROR_H
#define ZOLMA_SIMULATOR_STATUSERROR_H

#include <cstdint>
#include <optional>

namespace qvsim {

// Last-status values the simulated library leaves (negative: errors).
namespace status {
constexpr int32_t kOk = 0;
constexpr int32_t kUnsuccessful = -1;
constexpr int32_t kNotSupported = -2;
constexpr int32_t kInvalidHandle = -3;
constexpr int32_t kInvalidValue = -4;
constexpr int32_t kInvalidChannel = -5;
constexpr int32_t kInvalidDeviceType = -7;
constexpr int32_t kInvalidDeviceIndex = -8;
constexpr int32_t kInvalidSerialNumber = -10;
constexpr int32_t kObjectGone = -11;
constexpr int32_t kInvalidContainedSerialNumber = -16;
constexpr int32_t kNotAvailable = -20;
constexpr int32_t kInvalidIndex = -22;
constexpr int32_t kInitializationFailed = -24;
constexpr int32_t kNotInitialized = -25;
constexpr int32_t kNoTriggerEnabled = -26;
constexpr int32_t kAuthenticationFailed = -28;
constexpr int32_t kInvalidCombinedDevice = -30;
constexpr int32_t kMeasurementRunning = -31;
}  // namespace status

// Thrown inside the library to end a call with an error status; the exported
// function catches it, leaves the status and answers its zero value. It never
// crosses the C interface.
class StatusError {
 public:
  explicit StatusError(int32_t status) : status_(status) {}
  int32_t status() const { return status_; }

 private:
  int32_t status_;
};

// The value, or -2 when the instrument does not support it.
template <typename T>
T supported(const std::optional<T>& value) {
  if (!value) throw StatusError(status::kNotSupported);
  return *value;
}

}  // namespace qvsim

#endif
