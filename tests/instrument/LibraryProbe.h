#ifndef ZOLMA_TESTS_INSTRUMENT_LIBRARYPROBE_H
#define ZOLMA_TESTS_INSTRUMENT_LIBRARYPROBE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "instrument/libqorvan.h"

// The test program defines a few of the library's functions itself. The
// binding, linked into the same program, calls these; each forwards to the
// simulated library and counts the call, and alters it only when a test asks
// for something the simulated instruments cannot show.
namespace LibraryProbe {

// Forgets every count and request.
void reset();

// ObjClose calls of this handle; the handle the last LstOpenDeviceProtected returned.
int closeCount(QvHandle handle);
QvHandle lastOpenedHandle();
// ObjIO calls with this property id, and the handle of the last ObjIO call.
int objIOCount(uint32_t id);
QvHandle lastObjIOHandle();
// ScpChGetRangesEx calls in order: whether a buffer was given, and the count.
std::vector<std::pair<bool, uint32_t>> rangesCalls();

// LstOpenDeviceProtected opens as this type in place of the one it is given
// (0: as given), so that the binding sees a handle for a type it refuses.
void setOpenType(uint32_t type);
// Added to a successful answer for property 78 (the verify-data size).
void setVerifySizeExtra(uint32_t extra);
// ObjIO with this property id answers false without reaching the library (0: none).
void setFailingObjIOId(uint32_t id);
// LibGetLastStatusStr answers null.
void setNullStatusText(bool null);
// Or-ed into every answer of LstDevGetAuthenticationMethods.
void setExtraAuthenticationMethods(uint64_t methods);

} // namespace LibraryProbe

#endif
