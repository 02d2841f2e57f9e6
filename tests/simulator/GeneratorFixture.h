// The simulated generator opened on 20003 for each test, with the signal
// types' masks and the means to slow a burst down and to watch its events.
#ifndef ZOLMA_TESTS_SIMULATOR_GENERATORFIXTURE_H
#define ZOLMA_TESTS_SIMULATOR_GENERATORFIXTURE_H

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr uint32_t kSine = 0x01, kTriangle = 0x02, kSquare = 0x04, kDc = 0x08, kNoise = 0x10,
                          kArbitrary = 0x20, kPulse = 0x40;
inline constexpr uint32_t kAuto = 0xFFFFFFFF;

inline int32_t status() { return LibGetLastStatus(); }

// Simulated durations run fast; a test slows them down where it must see a
// burst in progress.
class GeneratorTest : public SimulatorTest {
 protected:
  void configure() override { setenv("QORVAN_SIM_SPEED", "1000", 1); }
  void SetUp() override {
    SimulatorTest::SetUp();
    g = open(20003, 2);
    ASSERT_NE(g, 0u);
  }
  static void setSpeed(const char* factor) { ASSERT_EQ(SimCommand((std::string("speed ") + factor).c_str()), 0); }
  // A new event object for the handle, kept until the library has ended:
  // the library's timer thread may still be signalling it.
  EventFd& watch(QvHandle h) {
    eventObjects_.push_back(std::make_unique<EventFd>());
    ObjSetEventEvent(h, eventObjects_.back()->fd());
    return *eventObjects_.back();
  }

  QvHandle g = 0;

 private:
  std::vector<std::unique_ptr<EventFd>> eventObjects_;
};

}  // namespace simtest

#endif  // ZOLMA_TESTS_SIMULATOR_GENERATORFIXTURE_H
