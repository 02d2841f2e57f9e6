// Lib: start, exit, version, configuration, last status.
#include <array>

#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"
#include "simulator/TwoCall.h"

using namespace qvsim;

namespace {
constexpr uint64_t kVersion = 0x0001000200030004;  // 1.2.3.4
constexpr std::array<uint8_t, 8> kConfig = {0x51, 0x56, 0x53, 0x49, 0x4D, 0x00, 0x01, 0x00};
}  // namespace

extern "C" {

void LibInit(void) {
  apiCall(__func__, [] {
    const int32_t result = Library::instance().init();
    if (result < 0) throw StatusError(result);
  });
}

void LibExit(void) {
  apiCall(__func__, [] { Library::instance().exit(); });
}

// The version and configuration answer before LibInit too.
uint64_t LibGetVersion(void) {
  return apiCall(__func__, [] { return kVersion; });
}

const char* LibGetVersionExtra(void) {
  return apiCall(__func__, [] { return "-sim"; });
}

uint32_t LibGetConfig(uint8_t* buffer, uint32_t length) {
  return apiCall(__func__, [&] { return copyArray<uint8_t>(kConfig, buffer, length); });
}

// Reading the last status changes nothing.
int32_t LibGetLastStatus(void) { return lastStatus(); }

const char* LibGetLastStatusStr(void) { return lastStatusText(); }

}  // extern "C"
