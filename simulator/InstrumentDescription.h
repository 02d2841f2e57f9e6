#ifndef ZOLMA_SIMULATOR_INSTRUMENTDESCRIPTION_H
#define ZOLMA_SIMULATOR_INSTRUMENTDESCRIPTION_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvsim {

// Device types, also mask bits.
constexpr uint32_t kOscilloscope = 1;
constexpr uint32_t kGenerator = 2;
constexpr uint32_t kI2CHost = 4;

// Oscilloscope models; a combined instrument takes its first member's.
enum class ScopeModel { None, S2, S4, SX };

// A trigger input (capabilities: its kinds) or output (its events).
struct TriggerPort {
  uint32_t id;
  std::string name;
  uint64_t capabilities;
};

// What an instrument is: its identity and which functions it has.
struct InstrumentDescription {
  uint32_t serialNumber;
  uint32_t productId;
  uint32_t types;
  std::string name;
  std::string nameShort;
  std::string nameShortest;
  ScopeModel scopeModel;
  uint64_t authenticationMethods;
  bool pluggedAtStart;
  // Absent values are not supported by the instrument.
  std::optional<uint64_t> driverVersion;
  std::optional<uint64_t> recommendedDriverVersion;
  std::optional<uint64_t> firmwareVersion;
  std::optional<uint32_t> calibrationDate;
  std::vector<TriggerPort> triggerInputs;
  std::vector<TriggerPort> triggerOutputs;
  bool hasVerifyData = true;  // properties 77 and 78
};

constexpr uint32_t kVendorId = 0x5156;
constexpr uint64_t kDriverVersion = 0x0003000100000000;             // 3.1.0.0
constexpr uint64_t kRecommendedDriverVersion = 0x0003000200000000;  // 3.2.0.0

// The instruments the simulator knows, in the order the list is first filled.
const std::vector<InstrumentDescription>& knownInstruments();

// The identity of a combined instrument of `channelCount` channels whose first
// member is `firstMember`.
InstrumentDescription combinedDescription(uint32_t serialNumber, uint16_t channelCount,
                                          const InstrumentDescription& firstMember);

}  // namespace qvsim

#endif
