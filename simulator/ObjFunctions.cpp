// Obj: close, generic property I/O, event queue.
#include <cstring>
#include <vector>

#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"

using namespace qvsim;

namespace {

Library& library() { return Library::instance(); }

constexpr uint32_t kPropertyContainedHandle = 80;
constexpr uint32_t kPropertyVerifyData = 77;

template <typename T>
std::vector<uint8_t> bytesOf(T value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// The value of property `id` of an open handle (-2 for an id the handle's
// function does not have).
std::vector<uint8_t> propertyValue(DeviceHandle& handle, uint32_t id) {
  Instrument& instrument = handle.instrument();
  const uint32_t serialNumber = instrument.serialNumber();
  const bool verifiable = instrument.description().hasVerifyData;
  switch (id) {
    case 73:
      if (handle.type() == kGenerator) return {1};
      break;
    case 74:
      if (handle.type() == kGenerator) return bytesOf<uint64_t>(65536);
      break;
    case 75:
      if (handle.type() == kGenerator) return bytesOf<uint64_t>(240000000);
      break;
    case 76:
      return bytesOf<uint32_t>(instrument.description().productId);
    case kPropertyVerifyData: {
      std::vector<uint8_t> data;
      if (verifiable) {
        for (uint32_t i = 0; i < 16; ++i) data.push_back(static_cast<uint8_t>(serialNumber + i));
      }
      return data;
    }
    case 78:
      return bytesOf<uint32_t>(verifiable ? 16 : 0);
    case 79:
      return bytesOf<uint32_t>(serialNumber ^ 0x5A5A5A5A);
    case 81:
      if (handle.type() == kOscilloscope) return bytesOf<double>(instrument.oscilloscope()->maximumDataRate());
      break;
    default:
      break;
  }
  throw StatusError(status::kNotSupported);
}

// Copies a property value: a null output only reports the size; a capacity
// below the size takes the first bytes of the verify data and refuses every
// other property.
void deliver(uint32_t id, const std::vector<uint8_t>& value, void* output, uint32_t* outputLength) {
  const auto size = static_cast<uint32_t>(value.size());
  if (output == nullptr) {
    if (outputLength != nullptr) *outputLength = size;
    return;
  }
  const uint32_t capacity = outputLength != nullptr ? *outputLength : 0;
  if (capacity < size && id != kPropertyVerifyData) throw StatusError(status::kInvalidValue);
  const uint32_t n = std::min(capacity, size);
  if (n > 0) std::memcpy(output, value.data(), n);
  if (outputLength != nullptr) *outputLength = n;
}

// Property 80: a new non-holding handle to the oscilloscope of a member of a
// listed combined instrument, made only when it can be delivered.
void containedHandle(const void* input, uint32_t inputSize, void* output, uint32_t* outputLength) {
  if (input == nullptr || inputSize != sizeof(uint32_t)) throw StatusError(status::kInvalidValue);
  uint32_t serialNumber = 0;
  std::memcpy(&serialNumber, input, sizeof serialNumber);
  const auto member = library().findContained(serialNumber);
  if (output != nullptr && (outputLength == nullptr || *outputLength < sizeof(uint32_t))) {
    throw StatusError(status::kInvalidValue);
  }
  const uint32_t handle = output != nullptr ? library().openNonHolding(member) : 0;
  deliver(kPropertyContainedHandle, bytesOf(handle), output, outputLength);
}

}  // namespace

extern "C" {

void ObjClose(QvHandle handle) {
  lockedCall(__func__, [&] { library().close(handle); });
}

bool ObjIO(QvHandle handle, uint32_t id, const void* input, uint32_t inputSize, void* output, uint32_t* outputLength) {
  return lockedCall(__func__, [&] {
    if (id == kPropertyContainedHandle) {
      containedHandle(input, inputSize, output, outputLength);
    } else {
      deliver(id, propertyValue(library().usable(handle), id), output, outputLength);
    }
    return true;
  });
}

// The gone state does not stop the event calls: the removal itself is
// reported through them.
void ObjSetEventEvent(QvHandle handle, int event) {
  lockedCall(__func__, [&] {
    DeviceHandle& h = library().handle(handle);
    h.setEventObject(event);
    library().signalWhenEventsWait(h);
  });
}

bool ObjGetEvent(QvHandle handle, uint32_t* event, uint32_t* value) {
  return lockedCall(__func__, [&] {
    DeviceHandle& h = library().handle(handle);
    if (event == nullptr || value == nullptr) throw StatusError(status::kInvalidValue);
    return h.takeEvent(*event, *value);
  });
}

bool ObjIsRemoved(QvHandle handle) {
  return lockedCall(__func__, [&] { return library().handle(handle).gone(); });
}

}  // extern "C"
