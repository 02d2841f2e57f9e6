#ifndef ZOLMA_TESTS_SIMULATOR_SCOPEFIXTURE_H
#define ZOLMA_TESTS_SIMULATOR_SCOPEFIXTURE_H

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {

inline constexpr uint8_t kKey[] = {'Q', 'O', 'R', 'V', 'A', 'N', '-', 'S', 'I', 'M'};
inline constexpr uint32_t kStream = 1;
inline constexpr uint32_t kBlock = 2;

// The simulator's documented waveform: sample n of channel c in a raw format
// whose zero and top are given.
inline int64_t expectedSample(uint16_t channel, uint64_t n, int64_t zero, int64_t max) {
  const uint64_t period = 100 * (channel + 1u);
  const double phase = 2 * std::numbers::pi * static_cast<double>(n % period) / static_cast<double>(period);
  return zero + std::llround(0.75 * std::sin(phase) * static_cast<double>(max - zero));
}

// Oscilloscopes opened with a quick time factor; events of one handle are
// collected as they are taken.
class ScopeTest : public SimulatorTest {
 protected:
  void configure() override { setenv("QORVAN_SIM_SPEED", "1000", 1); }

  // A holding oscilloscope handle of any known instrument (24584 with its key).
  static QvHandle openScope(uint32_t serial) {
    if (serial == 24584) return LstOpenDeviceProtected(QV_IDKIND_SERIAL, serial, 1, 4, kKey, sizeof kKey);
    return open(serial, 1);
  }
  // Combines 1001 and 1002 and opens the combined instrument (30001).
  static QvHandle openCombined() {
    const QvHandle members[2] = {LstOpenDevice(QV_IDKIND_SERIAL, 1001, 1), LstOpenDevice(QV_IDKIND_SERIAL, 1002, 1)};
    if (LstCreateCombinedDevice(members, 2) == 0) return 0;
    return open(30001, 1);
  }

  // Takes every waiting event of `h`.
  static std::vector<uint32_t> drain(QvHandle h) {
    std::vector<uint32_t> events;
    uint32_t event = 0, value = 0;
    while (ObjGetEvent(h, &event, &value)) events.push_back(event);
    return events;
  }
  // Takes events of `h` until `event` comes (or the deadline passes); all that
  // were taken, in order.
  static std::vector<uint32_t> takeUntil(QvHandle h, uint32_t event) {
    std::vector<uint32_t> events;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      for (uint32_t e : drain(h)) {
        events.push_back(e);
        if (e == event) return events;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ADD_FAILURE() << "event " << event << " did not come";
    return events;
  }
  // Waits for a condition of the library's state, with the deadline.
  static bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // The two-call array of an oscilloscope query.
  template <typename T, typename Call>
  static std::vector<T> readArray(Call call) {
    std::vector<T> values(call(nullptr, 0));
    if (!values.empty()) call(values.data(), static_cast<uint32_t>(values.size()));
    return values;
  }
};

}  // namespace simtest

#endif
