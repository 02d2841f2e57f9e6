// Dev and DevTr: the device of a handle, its trigger inputs and outputs.
#include <bit>
#include <vector>

#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"
#include "simulator/TwoCall.h"

using namespace qvsim;

namespace {

Library& library() { return Library::instance(); }

// The answer for an id no input has; the last status stays 0 then, as nothing is thrown.
constexpr uint16_t kUnknownTriggerInput = 0xFFFF;

// A call on the instrument of a usable handle of any function.
template <typename Body>
auto deviceCall(const char* function, QvHandle handle, Body&& body) noexcept {
  // usable runs inside the locked call, so a handle it refuses by throwing becomes the last status
  // and the caller gets the zero value of the result type.
  return lockedCall(function, [&] { return body(library().usable(handle).instrument()); });
}

// Pairs the fixed description of one port with its changeable state. Both are references into the
// instrument, so a Port is for use inside the locked call that made it.
struct Port {
  const TriggerPort& description;
  Instrument::TriggerPortState& state;
};

// Trigger input or output `index` of a handle's instrument (-22 when beyond).
Port port(Instrument& instrument, bool input, uint16_t index) {
  // Descriptions and states are matched by position. The index is compared with the descriptions
  // alone, so the state list must be as long: with 3 ports, 0 to 2 pass and 3 throws.
  const auto& ports = input ? instrument.description().triggerInputs : instrument.description().triggerOutputs;
  auto& states = input ? instrument.triggerInputs() : instrument.triggerOutputs();
  if (index >= ports.size()) throw StatusError(status::kInvalidIndex);
  return {ports[index], states[index]};
}

// Looks the port up after the handle has passed, so a bad handle is reported before a bad index.
template <typename Body>
auto portCall(const char* function, QvHandle handle, bool input, uint16_t index, Body&& body) noexcept {
  return deviceCall(function, handle, [&](Instrument& i) { return body(port(i, input, index)); });
}

// A mask of one bit the port has is stored; 0 changes nothing; else -4.
void setPortMask(Port p, uint64_t mask) {
  if (mask == 0) return;
  // With capabilities of binary 0110, a mask of 0010 is stored, while 0110 (two bits) and 0001
  // (not offered) throw and leave the old setting.
  if (std::popcount(mask) != 1 || (mask & p.description.capabilities) == 0) throw StatusError(status::kInvalidValue);
  p.state.setting = mask;
}

}  // namespace

extern "C" {

// __func__ is taken here, outside the lambda, where it is the exported name that a pending failure
// is looked up by; inside the lambda it would name the call operator.
uint32_t DevGetNameShortest(QvHandle handle, char* buffer, uint32_t length) {
  return deviceCall(__func__, handle,
                    [&](Instrument& i) { return copyText(i.description().nameShortest, buffer, length); });
}

uint32_t DevGetNameShort(QvHandle handle, char* buffer, uint32_t length) {
  return deviceCall(__func__, handle,
                    [&](Instrument& i) { return copyText(i.description().nameShort, buffer, length); });
}

uint32_t DevGetName(QvHandle handle, char* buffer, uint32_t length) {
  return deviceCall(__func__, handle, [&](Instrument& i) { return copyText(i.description().name, buffer, length); });
}

uint32_t DevGetSerialNumber(QvHandle handle) {
  return deviceCall(__func__, handle, [](Instrument& i) { return i.serialNumber(); });
}

uint32_t DevGetProductId(QvHandle handle) {
  return deviceCall(__func__, handle, [](Instrument& i) { return i.description().productId; });
}

uint32_t DevGetVendorId(QvHandle handle) {
  // The same for every instrument, yet the handle is checked and a pending failure answered first.
  return deviceCall(__func__, handle, [](Instrument&) { return kVendorId; });
}

uint64_t DevGetDriverVersion(QvHandle handle) {
  return deviceCall(__func__, handle, [](Instrument& i) { return supported(i.description().driverVersion); });
}

uint64_t DevGetFirmwareVersion(QvHandle handle) {
  return deviceCall(__func__, handle, [](Instrument& i) { return supported(i.description().firmwareVersion); });
}

uint32_t DevGetCalibrationDate(QvHandle handle) {
  return deviceCall(__func__, handle, [](Instrument& i) { return supported(i.description().calibrationDate); });
}

// size() gives size_t; the cast makes the lambda's result, and with it the frame's zero value, 16
// bits wide like the indexes the port functions take.
uint16_t DevTrGetInputCount(QvHandle handle) {
  return deviceCall(__func__, handle,
                    [](Instrument& i) { return static_cast<uint16_t>(i.description().triggerInputs.size()); });
}

uint16_t DevTrGetOutputCount(QvHandle handle) {
  return deviceCall(__func__, handle,
                    [](Instrument& i) { return static_cast<uint16_t>(i.description().triggerOutputs.size()); });
}

// Gives the position of the first input with this id, for use as the input argument of the DevTrIn
// functions. A failed call gives 0, which is also a valid index, so the last status has to be read
// to tell them apart.
uint16_t DevTrGetInputIndexById(QvHandle handle, uint32_t id) {
  return deviceCall(__func__, handle, [&](Instrument& i) {
    const auto& inputs = i.description().triggerInputs;
    for (size_t index = 0; index < inputs.size(); ++index) {
      if (inputs[index].id == id) return static_cast<uint16_t>(index);
    }
    return kUnknownTriggerInput;
  });
}

uint32_t DevTrInGetId(QvHandle handle, uint16_t input) {
  return portCall(__func__, handle, true, input, [](Port p) { return p.description.id; });
}

uint32_t DevTrInGetName(QvHandle handle, uint16_t input, char* buffer, uint32_t length) {
  return portCall(__func__, handle, true, input, [&](Port p) { return copyText(p.description.name, buffer, length); });
}

uint64_t DevTrInGetKinds(QvHandle handle, uint16_t input) {
  return portCall(__func__, handle, true, input, [](Port p) { return p.description.capabilities; });
}

void DevTrInSetEnabled(QvHandle handle, uint16_t input, bool enabled) {
  portCall(__func__, handle, true, input, [&](Port p) { p.state.enabled = enabled; });
}

void DevTrInSetKind(QvHandle handle, uint16_t input, uint64_t kind) {
  portCall(__func__, handle, true, input, [&](Port p) { setPortMask(p, kind); });
}

// The false picks the output lists, so output 0 and input 0 are different ports.
uint32_t DevTrOutGetId(QvHandle handle, uint16_t output) {
  return portCall(__func__, handle, false, output, [](Port p) { return p.description.id; });
}

uint32_t DevTrOutGetName(QvHandle handle, uint16_t output, char* buffer, uint32_t length) {
  return portCall(__func__, handle, false, output,
                  [&](Port p) { return copyText(p.description.name, buffer, length); });
}

uint64_t DevTrOutGetEvents(QvHandle handle, uint16_t output) {
  return portCall(__func__, handle, false, output, [](Port p) { return p.description.capabilities; });
}

void DevTrOutSetEnabled(QvHandle handle, uint16_t output, bool enabled) {
  portCall(__func__, handle, false, output, [&](Port p) { p.state.enabled = enabled; });
}

// An event of 0 is accepted and keeps the one set before, so this cannot clear the choice;
// DevTrOutSetEnabled has the flag that turns the output off.
void DevTrOutSetEvent(QvHandle handle, uint16_t output, uint64_t event) {
  portCall(__func__, handle, false, output, [&](Port p) { setPortMask(p, event); });
}

}  // extern "C"
