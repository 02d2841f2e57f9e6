/*
 * Holds the fixed table of instruments the simulator starts with and makes the description of a
 * combined one. The table is built on the first call of knownInstruments and then shared;
 * Library::reset makes its instruments from it at each start.
 */
#include "simulator/InstrumentDescription.h"

namespace qvsim {

namespace {

// Packs four 16-bit fields, major on top: version(2, 0, 1, 3) gives 0x0002000000010003. An
// argument above 65535 would spill into the field above it.
constexpr uint64_t version(uint64_t major, uint64_t minor, uint64_t release, uint64_t build) {
  return major << 48 | minor << 32 | release << 16 | build;
}

constexpr uint64_t kFirmwareS2 = version(1, 4, 0, 12);
constexpr uint64_t kFirmwareS4 = version(2, 0, 1, 3);
constexpr uint64_t kFirmwareG1 = version(1, 1, 0, 0);
constexpr uint64_t kFirmwareH1 = version(0, 9, 0, 1);
constexpr uint32_t kCalibrationDate = 0x07E8030F;  // year << 16 | month << 8 | day

// These lists are filled during program start, so knownInstruments must not be called from the
// static initialization of another source file, which could run before them.
const std::vector<TriggerPort> kNoPorts;
const std::vector<TriggerPort> kOneInput = {{0x1001, "EXT 1", 0x3}};
const std::vector<TriggerPort> kOneOutput = {{0x2001, "EXT 1", 0x7}};
const std::vector<TriggerPort> kTwoInputs = {{0x1001, "EXT 1", 0x3}, {0x1002, "EXT 2", 0x3}};
const std::vector<TriggerPort> kTwoOutputs = {{0x2001, "EXT 1", 0x7}, {0x2002, "EXT 2", 0x7}};

InstrumentDescription scopeS2(uint32_t serial, uint32_t productId, const char* name, const char* nameShort,
                              const char* nameShortest, bool plugged) {
  return {serial,
          productId,
          kOscilloscope,
          name,
          nameShort,
          nameShortest,
          ScopeModel::S2,
          0x1,
          plugged,
          kDriverVersion,
          kRecommendedDriverVersion,
          kFirmwareS2,
          kCalibrationDate,
          kOneInput,
          kOneOutput};
}

InstrumentDescription i2cHost(uint32_t serial, bool plugged) {
  // I2C hosts have no calibration date.
  return {serial,  31,      kI2CHost,       "Qorvan QI2C-1",           "QI2C-1",    "QI2C",       ScopeModel::None,
          0x1,     plugged, kDriverVersion, kRecommendedDriverVersion, kFirmwareH1, std::nullopt, kNoPorts,
          kNoPorts};
}

// Serial numbers must differ, since Library::reset keys its map by them, and must stay clear of
// the combined ones, which count up from 30001. Product ids may repeat: Library::combine asks for
// equal ones, as 1001 and 1002 have with 32.
std::vector<InstrumentDescription> makeKnownInstruments() {
  return {
      scopeS2(20001, 18, "Qorvan QS2-100", "QS2-100", "QS2", true),
      {20002, 22, kOscilloscope | kGenerator, "Qorvan QS4G-250", "QS4G-250", "QS4G", ScopeModel::S4, 0x5, true,
       kDriverVersion, kRecommendedDriverVersion, kFirmwareS4, kCalibrationDate, kTwoInputs, kTwoOutputs},
      {20003, 25, kGenerator, "Qorvan QG1-40", "QG1-40", "QG1", ScopeModel::None, 0x1, true, kDriverVersion,
       kRecommendedDriverVersion, kFirmwareG1, kCalibrationDate, kOneInput, kOneOutput},
      i2cHost(20004, true),
      scopeS2(1001, 32, "Qorvan QS2C-100", "QS2C-100", "QS2C", true),
      scopeS2(1002, 32, "Qorvan QS2C-100", "QS2C-100", "QS2C", true),
      {24584, 40, kOscilloscope, "Qorvan QX-10", "QX-10", "QX", ScopeModel::SX, 0x4, true, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, kNoPorts, kNoPorts, false},
      scopeS2(20009, 40, "Qorvan QZ-1", "QZ-1", "QZ", true),
      i2cHost(20010, false),
      scopeS2(20011, 40, "Qorvan QZ-1", "QZ-1", "QZ", false),
  };
}

}  // namespace

const std::vector<InstrumentDescription>& knownInstruments() {
  static const std::vector<InstrumentDescription> instruments = makeKnownInstruments();
  return instruments;
}

// Eight channels give the name "QC-8". The trigger ports are copied from the first member, which
// Library::fireTriggerInput relies on when it passes a trigger on to the combination under the
// same index.
InstrumentDescription combinedDescription(uint32_t serialNumber, uint16_t channelCount,
                                          const InstrumentDescription& firstMember) {
  const std::string count = std::to_string(channelCount);
  return {serialNumber,
          2,
          kOscilloscope,
          "Qorvan QC-" + count,
          "QC-" + count,
          "QC",
          firstMember.scopeModel,
          0x1,
          false,
          kDriverVersion,
          kRecommendedDriverVersion,
          std::nullopt,
          std::nullopt,
          firstMember.triggerInputs,
          firstMember.triggerOutputs};
}

}  // namespace qvsim
