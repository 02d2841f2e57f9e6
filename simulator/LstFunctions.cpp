// Lst and LstCb: the device list, its instruments and the instruments
// contained in a combined instrument.
#include <vector>

#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"
#include "simulator/TwoCall.h"

using namespace qvsim;

namespace {

// Library's list functions need its lock, so the calls on this reference are made inside a
// lockedCall body. The mutex is not recursive: a body works on library() directly and must not
// call another exported function, which would lock again.
Library& library() { return Library::instance(); }

// A call on the listed instrument of an id kind and id.
template <typename Body>
auto deviceCall(const char* function, uint32_t idKind, uint32_t id, Body&& body) noexcept {
  // The temporary shared_ptr from resolve lives until the end of the full expression, so the
  // instrument stays alive while body runs. As the wrapper is noexcept, an exception that got out
  // of lockedCall would end the program instead of crossing the C interface.
  return lockedCall(function, [&] { return body(*library().resolve(idKind, id)); });
}

// A call on member `contained` of the listed combined instrument of an id
// kind and id.
template <typename Body>
auto containedCall(const char* function, uint32_t idKind, uint32_t id, uint32_t contained, Body&& body) noexcept {
  return lockedCall(function, [&] {
    // Held in a local because contained returns a plain reference to the member: the combined
    // instrument has to stay alive until body is done. Both lookups share one locked call, so the
    // list cannot change between them. For example, id kind 4 with id 30001 finds the combined
    // instrument by serial number, then contained picks the member or throws -16.
    const auto combined = library().resolve(idKind, id);
    return body(library().contained(*combined, contained));
  });
}

// The exported name is passed in because __func__ in here would give this helper's name; inside a
// lambda it would give operator(), which is why callers evaluate it outside the body. A notice
// already queued carries its own copy of callback and context, so replacing them here does not
// alter it, and context must stay valid until such a notice has been delivered.
void setCallback(const char* function, NoticeKind kind, QvDeviceCallback callback, void* context) {
  lockedCall(function, [&] { library().setCallback(kind, callback, context); });
}

}  // namespace

extern "C" {

void LstUpdate(void) {
  lockedCall(__func__, [] { library().updateList(); });
}

// The lock is released on return, so the count, and any index taken from it, can be outdated by
// the next call. A serial number (id kind 4) does not depend on the position in the list.
uint32_t LstGetCount(void) {
  return lockedCall(__func__, [] { return library().listCount(); });
}

uint32_t LstDevGetSerialNumber(uint32_t idKind, uint32_t id) {
  return deviceCall(__func__, idKind, id, [](Instrument& i) { return i.serialNumber(); });
}

uint32_t LstDevGetProductId(uint32_t idKind, uint32_t id) {
  return deviceCall(__func__, idKind, id, [](Instrument& i) { return i.description().productId; });
}

uint32_t LstDevGetVendorId(uint32_t idKind, uint32_t id) {
  // The value is the same for every instrument, but deviceCall still resolves the id first, so an
  // id that resolve refuses fails here as in the other getters.
  return deviceCall(__func__, idKind, id, [](Instrument&) { return kVendorId; });
}

uint32_t LstDevGetName(uint32_t idKind, uint32_t id, char* buffer, uint32_t length) {
  return deviceCall(__func__, idKind, id,
                    [&](Instrument& i) { return copyText(i.description().name, buffer, length); });
}

uint32_t LstDevGetNameShort(uint32_t idKind, uint32_t id, char* buffer, uint32_t length) {
  return deviceCall(__func__, idKind, id,
                    [&](Instrument& i) { return copyText(i.description().nameShort, buffer, length); });
}

uint32_t LstDevGetNameShortest(uint32_t idKind, uint32_t id, char* buffer, uint32_t length) {
  return deviceCall(__func__, idKind, id,
                    [&](Instrument& i) { return copyText(i.description().nameShortest, buffer, length); });
}

uint64_t LstDevGetDriverVersion(uint32_t idKind, uint32_t id) {
  return deviceCall(__func__, idKind, id, [](Instrument& i) { return supported(i.description().driverVersion); });
}

uint64_t LstDevGetRecommendedDriverVersion(uint32_t idKind, uint32_t id) {
  return deviceCall(__func__, idKind, id,
                    [](Instrument& i) { return supported(i.description().recommendedDriverVersion); });
}

uint64_t LstDevGetFirmwareVersion(uint32_t idKind, uint32_t id) {
  return deviceCall(__func__, idKind, id, [](Instrument& i) { return supported(i.description().firmwareVersion); });
}

uint32_t LstDevGetCalibrationDate(uint32_t idKind, uint32_t id) {
  return deviceCall(__func__, idKind, id, [](Instrument& i) { return supported(i.description().calibrationDate); });
}

uint32_t LstDevGetTypes(uint32_t idKind, uint32_t id) {
  return deviceCall(__func__, idKind, id, [](Instrument& i) { return i.types(); });
}

uint64_t LstDevGetAuthenticationMethods(uint32_t idKind, uint32_t id) {
  return deviceCall(__func__, idKind, id, [](Instrument& i) { return i.description().authenticationMethods; });
}

// A snapshot only: another open or a hold can change the answer once the lock is released, so a
// later LstOpenDevice may still fail after true.
bool LstDevCanOpen(uint32_t idKind, uint32_t id, uint32_t deviceTypes) {
  return deviceCall(__func__, idKind, id, [&](Instrument& i) { return library().canOpen(i, deviceTypes); });
}

uint32_t LstDevGetContainedSerialNumbers(uint32_t idKind, uint32_t id, uint32_t* buffer, uint32_t count) {
  return deviceCall(__func__, idKind, id, [&](Instrument& i) {
    // The serial numbers are gathered in member order into a local vector first, because members()
    // yields instruments while copyArray needs a contiguous array of numbers. Without members the
    // vector is empty and takes the same path.
    std::vector<uint32_t> serials;
    for (const auto& member : i.members()) serials.push_back(member->serialNumber());
    return copyArray<uint32_t>(serials, buffer, count);
  });
}

// The protected open with method set 0x1 and no key. It uses lockedCall directly because open
// takes the shared_ptr itself, while a deviceCall body receives only a reference.
QvHandle LstOpenDevice(uint32_t idKind, uint32_t id, uint32_t deviceType) {
  return lockedCall(__func__,
                    [&] { return library().open(library().resolve(idKind, id), deviceType, 0x1, nullptr, 0); });
}

QvHandle LstOpenDeviceProtected(uint32_t idKind, uint32_t id, uint32_t deviceType, uint64_t authenticationMethods,
                                const uint8_t* key, uint32_t keyLength) {
  // resolve is evaluated as an argument, before open starts, so an id it refuses is reported ahead
  // of any problem with the type, the methods or the key.
  return lockedCall(__func__, [&] {
    return library().open(library().resolve(idKind, id), deviceType, authenticationMethods, key, keyLength);
  });
}

// The pointer and count go to combine as they come; checks on them belong there, where a
// StatusError is thrown under the lock. The result is a handle, not the serial number of the new
// instrument.
QvHandle LstCreateCombinedDevice(const QvHandle* handles, uint32_t count) {
  return lockedCall(__func__, [&] { return library().combine(handles, count); });
}

// Takes a serial number alone, without an id kind, so an index from the list must not be passed
// here.
void LstRemoveDevice(uint32_t serialNumber) {
  lockedCall(__func__, [&] { library().removeFromList(serialNumber); });
}

void LstSetCallbackDeviceAdded(QvDeviceCallback callback, void* context) {
  setCallback(__func__, NoticeKind::Added, callback, context);
}

void LstSetCallbackDeviceRemoved(QvDeviceCallback callback, void* context) {
  setCallback(__func__, NoticeKind::Removed, callback, context);
}

void LstSetCallbackDeviceCanOpenChanged(QvDeviceCallback callback, void* context) {
  setCallback(__func__, NoticeKind::CanOpenChanged, callback, context);
}

// In the LstCb functions idKind and id name the combined instrument, while containedSerialNumber
// is always a serial number, whatever the id kind.
uint32_t LstCbDevGetProductId(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber) {
  return containedCall(__func__, idKind, id, containedSerialNumber,
                       [](Instrument& m) { return m.description().productId; });
}

uint32_t LstCbDevGetVendorId(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber) {
  return containedCall(__func__, idKind, id, containedSerialNumber, [](Instrument&) { return kVendorId; });
}

uint32_t LstCbDevGetName(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber, char* buffer, uint32_t length) {
  return containedCall(__func__, idKind, id, containedSerialNumber,
                       [&](Instrument& m) { return copyText(m.description().name, buffer, length); });
}

uint32_t LstCbDevGetNameShort(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber, char* buffer,
                              uint32_t length) {
  return containedCall(__func__, idKind, id, containedSerialNumber,
                       [&](Instrument& m) { return copyText(m.description().nameShort, buffer, length); });
}

uint32_t LstCbDevGetNameShortest(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber, char* buffer,
                                 uint32_t length) {
  return containedCall(__func__, idKind, id, containedSerialNumber,
                       [&](Instrument& m) { return copyText(m.description().nameShortest, buffer, length); });
}

uint64_t LstCbDevGetDriverVersion(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber) {
  return containedCall(__func__, idKind, id, containedSerialNumber,
                       [](Instrument& m) { return supported(m.description().driverVersion); });
}

uint64_t LstCbDevGetFirmwareVersion(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber) {
  return containedCall(__func__, idKind, id, containedSerialNumber,
                       [](Instrument& m) { return supported(m.description().firmwareVersion); });
}

uint32_t LstCbDevGetCalibrationDate(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber) {
  return containedCall(__func__, idKind, id, containedSerialNumber,
                       [](Instrument& m) { return supported(m.description().calibrationDate); });
}

// The count of this one member's oscilloscope, not of the combined instrument as a whole.
uint16_t LstCbScpGetChannelCount(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber) {
  return containedCall(__func__, idKind, id, containedSerialNumber,
                       [](Instrument& m) { return m.oscilloscope()->channelCount(); });
}

}  // extern "C"
