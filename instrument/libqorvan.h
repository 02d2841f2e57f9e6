/*
 * C interface of the instrument library, libqorvan.so.
 *
 * Written from the library's documented call forms. The server links the
 * project's simulated library at build time; the maker's library can take its
 * place at run time under the same file name.
 *
 * Conventions every caller relies on:
 * - Handles are 32-bit; 0 means "no handle". An opened device, a combined
 *   device and a contained instrument are handles, closed with ObjClose.
 * - Per-device Lst calls take an id kind and an id: QV_IDKIND_INDEX (a position
 *   in the device list) or QV_IDKIND_SERIAL (a serial number).
 * - Every call leaves a last status for the calling thread (LibGetLastStatus):
 *   negative is an error, zero and positive are not.
 * - Texts and arrays come in two calls: first with a null buffer and length 0,
 *   which answers the length (texts: bytes without a terminating NUL) or the
 *   count; then with a buffer.
 * - bool is the one-byte C bool; the event object of ObjSetEventEvent is an
 *   eventfd that the library signals by writing to it.
 */
#ifndef ZOLMA_INSTRUMENT_LIBQORVAN_H
#define ZOLMA_INSTRUMENT_LIBQORVAN_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
/* Keeps the functions exported from a library built with -fvisibility=hidden; without it the
   server could not bind to them by name. */
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif

/* A plain integer alias: the compiler accepts a serial number or an id where a handle is wanted,
   so the argument order is the caller's care. */
typedef uint32_t QvHandle;

/* Id kinds of the per-device Lst calls. */
#define QV_IDKIND_INDEX 2u
/* The kind decides how the id after it is read: (QV_IDKIND_SERIAL, 5) is the instrument with
   serial number 5, while (QV_IDKIND_INDEX, 5) is whatever stands at position 5 of the list. */
#define QV_IDKIND_SERIAL 4u

/* Device types, also used as mask bits. */
#define QV_DEVICETYPE_OSCILLOSCOPE 1u
/* The types are single bits and combine with |: an oscilloscope with a generator is 1 | 2 = 3, and
   with an I2C host as well it is 7. */
#define QV_DEVICETYPE_GENERATOR 2u
#define QV_DEVICETYPE_I2CHOST 4u

/* Device-list notices: (context, device types, serial number), called on a
 * thread of the library. */
typedef void (*QvDeviceCallback)(void* context, uint32_t deviceTypes, uint32_t serialNumber);

/* ---- Lib: start, exit, version, configuration, last status ---- */
QV_API void LibInit(void);
QV_API void LibExit(void);
QV_API uint64_t LibGetVersion(void);
/* Comes back as a pointer, outside the two-call rule for texts: there is no buffer to size, and
   const forbids writing through it. */
QV_API const char* LibGetVersionExtra(void);
/* Follows the two-call rule for arrays: a null buffer with length 0 answers the number of bytes,
   and a second call with a buffer of that size fetches them. */
QV_API uint32_t LibGetConfig(uint8_t* buffer, uint32_t length);
/* Read it right after the call in question and on the same thread, since the next call there
   replaces it. Test for less than zero, not for nonzero: a status of 1 is no error, -1 is. */
QV_API int32_t LibGetLastStatus(void);
QV_API const char* LibGetLastStatusStr(void);

/* ---- Lst: device list ---- */
QV_API void LstUpdate(void);
QV_API uint32_t LstGetCount(void);
/* Turns a list position into a serial number when idKind is QV_IDKIND_INDEX. The serial number
   stays with the instrument, while its position can shift as the list changes, so keep the serial
   number for later calls. */
QV_API uint32_t LstDevGetSerialNumber(uint32_t idKind, uint32_t id);
QV_API uint32_t LstDevGetProductId(uint32_t idKind, uint32_t id);
QV_API uint32_t LstDevGetVendorId(uint32_t idKind, uint32_t id);
/* For a 9-byte name the first call answers 9. The NUL is not in that count, so a caller that wants
   a C string has to reserve and set a tenth byte itself. */
QV_API uint32_t LstDevGetName(uint32_t idKind, uint32_t id, char* buffer, uint32_t length);
QV_API uint32_t LstDevGetNameShort(uint32_t idKind, uint32_t id, char* buffer, uint32_t length);
QV_API uint32_t LstDevGetNameShortest(uint32_t idKind, uint32_t id, char* buffer, uint32_t length);
QV_API uint64_t LstDevGetDriverVersion(uint32_t idKind, uint32_t id);
QV_API uint64_t LstDevGetRecommendedDriverVersion(uint32_t idKind, uint32_t id);
QV_API uint64_t LstDevGetFirmwareVersion(uint32_t idKind, uint32_t id);
QV_API uint32_t LstDevGetCalibrationDate(uint32_t idKind, uint32_t id);
/* A mask of QV_DEVICETYPE bits: 5 is 4 + 1, an I2C host and an oscilloscope in one instrument.
   Test it with & and not with ==, which would miss instruments of several types. */
QV_API uint32_t LstDevGetTypes(uint32_t idKind, uint32_t id);
/* Keep the result in 64 bits, as getAuthenticationMethods does; a 32-bit variable would drop the
   upper half of the mask. */
QV_API uint64_t LstDevGetAuthenticationMethods(uint32_t idKind, uint32_t id);
/* Takes a mask of types, while LstOpenDevice takes one type. The answer can change later, as the
   can-open-changed notice shows, so the handle from the open call still has to be checked. */
QV_API bool LstDevCanOpen(uint32_t idKind, uint32_t id, uint32_t deviceTypes);
/* count is in serial numbers, not bytes: an instrument with 3 parts answers 3 and needs a 12-byte
   buffer. The numbers serve as containedSerialNumber in the LstCb calls. */
QV_API uint32_t LstDevGetContainedSerialNumbers(uint32_t idKind, uint32_t id, uint32_t* buffer, uint32_t count);
/* A result of 0 means that nothing was opened, so test for it before using the handle. Any other
   value has to be given to ObjClose in the end, or the device stays open. */
QV_API QvHandle LstOpenDevice(uint32_t idKind, uint32_t id, uint32_t deviceType);
/* The key travels with its own length, so it may contain zero bytes and needs no terminating NUL.
   keyLength counts bytes. */
QV_API QvHandle LstOpenDeviceProtected(uint32_t idKind, uint32_t id, uint32_t deviceType,
                                       uint64_t authenticationMethods, const uint8_t* key, uint32_t keyLength);
/* count is the number of handles in the array, which is only read. The result is a further handle
   that needs its own ObjClose, with 0 again meaning none. */
QV_API QvHandle LstCreateCombinedDevice(const QvHandle* handles, uint32_t count);
QV_API void LstRemoveDevice(uint32_t serialNumber);
/* The callback runs on a library thread, so it must guard whatever it shares with other threads,
   and context must stay alive while the library may still call. A last status read inside it
   belongs to that thread, not to the one that registered it. */
QV_API void LstSetCallbackDeviceAdded(QvDeviceCallback callback, void* context);
QV_API void LstSetCallbackDeviceRemoved(QvDeviceCallback callback, void* context);
QV_API void LstSetCallbackDeviceCanOpenChanged(QvDeviceCallback callback, void* context);

/* ---- LstCb: instruments contained in a combined instrument ---- */
QV_API uint32_t LstCbDevGetProductId(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber);
/* In the LstCb calls idKind applies only to id, which names the combined instrument; the contained
   one is named by its serial number, never by a position. */
QV_API uint32_t LstCbDevGetVendorId(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber);
QV_API uint32_t LstCbDevGetName(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber, char* buffer,
                                uint32_t length);
QV_API uint32_t LstCbDevGetNameShort(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber, char* buffer,
                                     uint32_t length);
QV_API uint32_t LstCbDevGetNameShortest(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber,
                                        char* buffer, uint32_t length);
QV_API uint64_t LstCbDevGetDriverVersion(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber);
QV_API uint64_t LstCbDevGetFirmwareVersion(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber);
QV_API uint32_t LstCbDevGetCalibrationDate(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber);
QV_API uint16_t LstCbScpGetChannelCount(uint32_t idKind, uint32_t id, uint32_t containedSerialNumber);

/* ---- Obj: close, generic property I/O, event queue ---- */
QV_API void ObjClose(QvHandle handle);
/* outputLength works both ways: it holds the buffer size in bytes on entry and the number of bytes
   given on return, for example 64 in and 48 out. It must therefore be set before each call. On
   false, do not use the output. */
QV_API bool ObjIO(QvHandle handle, uint32_t id, const void* input, uint32_t inputSize, void* output,
                  uint32_t* outputLength);
/* The int is the descriptor of the eventfd, which must stay open while the library may signal it.
   Writes add up in the eventfd's counter, so one wake-up can stand for several queued events. */
QV_API void ObjSetEventEvent(QvHandle handle, int event);
/* Hands out at most one event per call, through both pointers. Because one wake-up can cover
   several events, a reader repeats the call until it answers false. */
QV_API bool ObjGetEvent(QvHandle handle, uint32_t* event, uint32_t* value);
QV_API bool ObjIsRemoved(QvHandle handle);

/* ---- Dev: device ---- */
QV_API uint32_t DevGetNameShortest(QvHandle handle, char* buffer, uint32_t length);
QV_API uint32_t DevGetNameShort(QvHandle handle, char* buffer, uint32_t length);
QV_API uint32_t DevGetName(QvHandle handle, char* buffer, uint32_t length);
/* Needs an opened handle, whereas LstDevGetSerialNumber works on the device list without opening
   anything. The other Dev getters here pair with LstDev calls in the same way. */
QV_API uint32_t DevGetSerialNumber(QvHandle handle);
QV_API uint32_t DevGetProductId(QvHandle handle);
QV_API uint32_t DevGetVendorId(QvHandle handle);
QV_API uint64_t DevGetDriverVersion(QvHandle handle);
QV_API uint64_t DevGetFirmwareVersion(QvHandle handle);
QV_API uint32_t DevGetCalibrationDate(QvHandle handle);

/* ---- DevTr: trigger inputs and outputs ---- */
QV_API uint16_t DevTrGetInputCount(QvHandle handle);
/* With a count of 2 the outputs are 0 and 1, which is the numbering that TriggerList gives its
   items. */
QV_API uint16_t DevTrGetOutputCount(QvHandle handle);
/* Maps an id to the index that the DevTrIn calls take. The two are different numbers: the id is 32
   bits wide and comes from DevTrInGetId, the index is a 16-bit position. */
QV_API uint16_t DevTrGetInputIndexById(QvHandle handle, uint32_t id);
QV_API uint32_t DevTrInGetId(QvHandle handle, uint16_t input);
QV_API uint32_t DevTrInGetName(QvHandle handle, uint16_t input, char* buffer, uint32_t length);
QV_API uint64_t DevTrInGetKinds(QvHandle handle, uint16_t input);
QV_API void DevTrInSetEnabled(QvHandle handle, uint16_t input, bool enabled);
QV_API void DevTrInSetKind(QvHandle handle, uint16_t input, uint64_t kind);
QV_API uint32_t DevTrOutGetId(QvHandle handle, uint16_t output);
QV_API uint32_t DevTrOutGetName(QvHandle handle, uint16_t output, char* buffer, uint32_t length);
QV_API uint64_t DevTrOutGetEvents(QvHandle handle, uint16_t output);
QV_API void DevTrOutSetEnabled(QvHandle handle, uint16_t output, bool enabled);
QV_API void DevTrOutSetEvent(QvHandle handle, uint16_t output, uint64_t event);

/* ---- Scp: oscilloscope ---- */
QV_API uint16_t ScpGetChannelCount(QvHandle handle);
QV_API uint32_t ScpGetMeasureModes(QvHandle handle);
QV_API uint32_t ScpGetMeasureMode(QvHandle handle);
QV_API void ScpSetMeasureMode(QvHandle handle, uint32_t measureMode);
QV_API uint32_t ScpGetResolutions(QvHandle handle, uint8_t* buffer, uint32_t count);
QV_API bool ScpIsResolutionEnhancedEx(QvHandle handle, uint8_t resolution);
QV_API void ScpSetResolution(QvHandle handle, uint8_t resolution);
QV_API uint32_t ScpGetClockSources(QvHandle handle);
QV_API void ScpSetClockSource(QvHandle handle, uint32_t clockSource);
QV_API void ScpSetClockSourceFrequency(QvHandle handle, double frequency);
/* The clock source is an argument, so its frequencies can be listed before it is selected. count
   is in doubles: 3 frequencies need 24 bytes. */
QV_API uint32_t ScpGetClockSourceFrequenciesEx(QvHandle handle, uint32_t clockSource, double* buffer,
                                               uint32_t count);
QV_API uint32_t ScpGetClockOutputs(QvHandle handle);
QV_API void ScpSetClockOutput(QvHandle handle, uint32_t clockOutput);
QV_API void ScpSetClockOutputFrequency(QvHandle handle, double frequency);
QV_API uint32_t ScpGetClockOutputFrequenciesEx(QvHandle handle, uint32_t clockOutput, double* buffer,
                                               uint32_t count);
QV_API void ScpSetSampleFrequency(QvHandle handle, double sampleFrequency);
/* channelEnabled holds one byte per channel, channelCount of them: with four channels and the
   first and third on, it is 1, 0, 1, 0. The setup is passed in, so a planned one can be checked
   before it is applied. */
QV_API double ScpVerifySampleFrequencyEx(QvHandle handle, double sampleFrequency, uint32_t measureMode,
                                         uint8_t resolution, const uint8_t* channelEnabled, uint16_t channelCount);
/* Works in place: sampleFrequencies is input and output at once, so copy the requested values
   first if they are still needed. With no return value, a failure shows only in the last status. */
QV_API void ScpVerifySampleFrequenciesEx(QvHandle handle, double* sampleFrequencies, uint32_t count,
                                         uint32_t measureMode, uint32_t verifyMode, uint8_t resolution,
                                         const uint8_t* channelEnabled, uint16_t channelCount);
/* Returns a length where the neighbouring setters return nothing. Go on with the returned length,
   for instance when sizing buffers, since it need not equal the requested one. */
QV_API uint64_t ScpSetRecordLength(QvHandle handle, uint64_t recordLength);
QV_API uint64_t ScpGetRecordLength(QvHandle handle);
QV_API uint64_t ScpGetRecordLengthMaxEx(QvHandle handle, uint32_t measureMode, uint8_t resolution);
QV_API uint64_t ScpVerifyRecordLengthEx(QvHandle handle, uint64_t recordLength, uint32_t measureMode,
                                        uint8_t resolution, const uint8_t* channelEnabled, uint16_t channelCount);
QV_API uint32_t ScpGetSegmentCountMax(QvHandle handle);
QV_API uint32_t ScpGetSegmentCountMaxEx(QvHandle handle, uint32_t measureMode);
QV_API void ScpSetSegmentCount(QvHandle handle, uint32_t segmentCount);
QV_API uint32_t ScpVerifySegmentCountEx2(QvHandle handle, uint32_t segmentCount, uint32_t measureMode,
                                         uint64_t recordLength, const uint8_t* channelEnabled,
                                         uint16_t channelCount);
QV_API void ScpSetPreSampleRatio(QvHandle handle, double preSampleRatio);
QV_API bool ScpHasTriggerHoldOff(QvHandle handle);
/* The Ex form asks about the measure mode passed in; the plain form above has only the handle to
   go by. */
QV_API bool ScpHasTriggerHoldOffEx(QvHandle handle, uint32_t measureMode);
QV_API uint64_t ScpGetTriggerHoldOffCountMaxEx(QvHandle handle, uint32_t measureMode);
QV_API void ScpSetTriggerHoldOffCount(QvHandle handle, uint64_t triggerHoldOffCount);
QV_API void ScpSetTriggerTimeOut(QvHandle handle, double timeOut);
QV_API double ScpVerifyTriggerTimeOutEx(QvHandle handle, double timeOut, uint32_t measureMode,
                                        double sampleFrequency);
QV_API bool ScpHasTriggerDelay(QvHandle handle);
QV_API void ScpSetTriggerDelay(QvHandle handle, double delay);
QV_API double ScpVerifyTriggerDelayEx(QvHandle handle, double delay, uint32_t measureMode, double sampleFrequency);
/* Returns nothing, so a refused start shows only in LibGetLastStatus, read next on the same
   thread. */
QV_API void ScpStart(QvHandle handle);
QV_API void ScpStop(QvHandle handle);
QV_API void ScpForceTrigger(QvHandle handle);
QV_API bool ScpIsDataReady(QvHandle handle);
/* buffers is an array of channelCount pointers. startIndex and sampleCount count samples, not
   bytes, and the sample type comes from ScpChGetDataRawType: 1000 samples of a two-byte type need
   2000 bytes for each channel. */
QV_API uint64_t ScpGetDataRaw(QvHandle handle, void** buffers, uint16_t channelCount, uint64_t startIndex,
                              uint64_t sampleCount);
QV_API uint64_t ScpGetValidPreSampleCount(QvHandle handle);
QV_API bool ScpIsTimeOutTriggered(QvHandle handle);
QV_API bool ScpIsForceTriggered(QvHandle handle);
QV_API bool ScpTrInIsTriggered(QvHandle handle, uint16_t input);
QV_API void ScpStartConnectionTestEx(QvHandle handle, const uint8_t* channelEnabled, uint16_t channelCount);
/* There is no length query here: the buffer must already hold channelCount bytes, one per channel. */
QV_API void ScpGetConnectionTestData(QvHandle handle, uint8_t* buffer, uint16_t channelCount);

/* ---- ScpCh: oscilloscope channels ---- */
QV_API bool ScpChHasTrigger(QvHandle handle, uint16_t ch);
/* A coupling without ranges answers 0, which is an empty list and not in itself an error; the last
   status tells the two apart. The coupling is an argument and need not be set on the channel
   first. */
QV_API uint32_t ScpChGetRangesEx(QvHandle handle, uint16_t ch, uint64_t coupling, double* buffer, uint32_t count);
QV_API uint64_t ScpChGetCouplings(QvHandle handle, uint16_t ch);
QV_API bool ScpChIsDifferential(QvHandle handle, uint16_t ch);
QV_API double ScpChGetImpedance(QvHandle handle, uint16_t ch);
QV_API uint32_t ScpChGetBandwidths(QvHandle handle, uint16_t ch, double* buffer, uint32_t count);
QV_API uint32_t ScpChGetConnectorType(QvHandle handle, uint16_t ch);
QV_API bool ScpChHasConnectionTest(QvHandle handle, uint16_t ch);
QV_API bool ScpChHasSafeGround(QvHandle handle, uint16_t ch);
QV_API double ScpChGetSafeGroundThresholdMin(QvHandle handle, uint16_t ch);
QV_API double ScpChGetSafeGroundThresholdMax(QvHandle handle, uint16_t ch);
QV_API bool ScpChIsAvailableEx(QvHandle handle, uint16_t ch, uint32_t measureMode, double sampleFrequency,
                               uint8_t resolution, const uint8_t* channelEnabled, uint16_t channelCount);
QV_API void ScpChSetEnabled(QvHandle handle, uint16_t ch, bool enabled);
QV_API void ScpChSetCoupling(QvHandle handle, uint16_t ch, uint64_t coupling);
QV_API void ScpChSetRange(QvHandle handle, uint16_t ch, double range);
QV_API void ScpChSetBandwidth(QvHandle handle, uint16_t ch, double bandwidth);
QV_API void ScpChSetSafeGroundEnabled(QvHandle handle, uint16_t ch, bool enabled);
QV_API void ScpChSetSafeGroundThreshold(QvHandle handle, uint16_t ch, double threshold);
QV_API bool ScpChGetEnabled(QvHandle handle, uint16_t ch);
QV_API uint32_t ScpChGetDataRawType(QvHandle handle, uint16_t ch);
QV_API int64_t ScpChGetDataRawValueMin(QvHandle handle, uint16_t ch);
/* Subtract this before scaling raw samples, as it need not be 0: in data that runs from 0 to 255
   it may lie at 128. */
QV_API int64_t ScpChGetDataRawValueZero(QvHandle handle, uint16_t ch);
QV_API int64_t ScpChGetDataRawValueMax(QvHandle handle, uint16_t ch);
QV_API bool ScpChIsRangeMaxReachable(QvHandle handle, uint16_t ch);

/* ---- ScpChTr: channel triggers ---- */
QV_API void ScpChTrSetEnabled(QvHandle handle, uint16_t ch, bool enabled);
QV_API void ScpChTrSetKind(QvHandle handle, uint16_t ch, uint64_t kind);
/* Bounds the index of ScpChTrSetLevel: with a count of 1 only index 0 is usable. The hysteresis
   and time counts do the same for their setters. */
QV_API uint32_t ScpChTrGetLevelCount(QvHandle handle, uint16_t ch);
QV_API void ScpChTrSetLevel(QvHandle handle, uint16_t ch, uint32_t index, double level);
QV_API uint32_t ScpChTrGetHysteresisCount(QvHandle handle, uint16_t ch);
QV_API void ScpChTrSetHysteresis(QvHandle handle, uint16_t ch, uint32_t index, double hysteresis);
QV_API uint32_t ScpChTrGetConditions(QvHandle handle, uint16_t ch);
QV_API void ScpChTrSetCondition(QvHandle handle, uint16_t ch, uint32_t condition);
QV_API uint32_t ScpChTrGetTimeCount(QvHandle handle, uint16_t ch);
QV_API void ScpChTrSetTime(QvHandle handle, uint16_t ch, uint32_t index, double time);
QV_API uint64_t ScpChTrGetKindsEx(QvHandle handle, uint16_t ch, uint32_t measureMode);
/* Takes a kind, so the order is ScpChTrGetKindsEx first and then this call for the kind chosen,
   with the same measure mode in both. */
QV_API uint32_t ScpChTrGetConditionsEx(QvHandle handle, uint16_t ch, uint32_t measureMode, uint64_t kind);
/* Both byte arrays share channelCount, so each needs that many entries, in the same channel order. */
QV_API bool ScpChTrIsAvailableEx(QvHandle handle, uint16_t ch, uint32_t measureMode, double sampleFrequency,
                                 uint8_t resolution, const uint8_t* channelEnabled,
                                 const uint8_t* channelTriggerEnabled, uint16_t channelCount);
/* index picks one of the trigger's times, as in ScpChTrSetTime. Mind the last two arguments:
   swapped they would still compile, but the 64-bit kind would be cut to 32 bits. */
QV_API double ScpChTrVerifyTimeEx2(QvHandle handle, uint16_t ch, uint32_t index, double time, uint32_t measureMode,
                                   double sampleFrequency, uint64_t kind, uint32_t condition);
QV_API bool ScpChTrIsTriggered(QvHandle handle, uint16_t ch);

/* ---- Gen: generator ---- */
QV_API void GenSetDataRawEx(QvHandle handle, const void* buffer, uint64_t sampleCount, uint32_t rawType,
                            uint32_t flags);
/* GenSetDataRawEx takes an untyped buffer and learns its format from rawType alone, so a wrong
   type makes the library misread the samples. Its sampleCount is in samples, not bytes. */
QV_API uint32_t GenGetDataRawType(QvHandle handle);
QV_API void GenSetSignalType(QvHandle handle, uint32_t signalType);
QV_API void GenSetAmplitudeAutoRanging(QvHandle handle, bool enabled);
QV_API uint32_t GenGetAmplitudeRanges(QvHandle handle, double* buffer, uint32_t count);
/* Takes the range as a value, while GenVerifyAmplitudeEx takes an index; do not pass one for the
   other, as the compiler would convert between them silently. */
QV_API void GenSetAmplitudeRange(QvHandle handle, double range);
QV_API double GenGetAmplitudeRange(QvHandle handle);
QV_API void GenSetAmplitude(QvHandle handle, double amplitude);
/* Set this before GenSetFrequency: the frequency limits depend on the mode, which
   GenGetFrequencyMinMaxEx therefore takes as an argument. */
QV_API void GenSetFrequencyMode(QvHandle handle, uint32_t frequencyMode);
QV_API void GenSetFrequency(QvHandle handle, double frequency);
QV_API void GenSetOffset(QvHandle handle, double offset);
QV_API void GenSetPhase(QvHandle handle, double phase);
QV_API void GenSetSymmetry(QvHandle handle, double symmetry);
QV_API void GenSetWidth(QvHandle handle, double width);
QV_API void GenSetLeadingEdgeTime(QvHandle handle, double time);
QV_API void GenSetTrailingEdgeTime(QvHandle handle, double time);
QV_API bool GenHasPhaseEx(QvHandle handle, uint32_t signalType);
QV_API bool GenHasEdgeTimeEx(QvHandle handle, uint32_t signalType);
QV_API void GenSetMode(QvHandle handle, uint64_t mode);
QV_API void GenSetBurstCount(QvHandle handle, uint64_t count);
QV_API void GenSetBurstSampleCount(QvHandle handle, uint64_t count);
QV_API void GenSetBurstSegmentCount(QvHandle handle, uint64_t count);
QV_API void GenStart(QvHandle handle);
QV_API void GenStop(QvHandle handle);
QV_API bool GenIsRunning(QvHandle handle);
QV_API bool GenIsBurstActive(QvHandle handle);
QV_API bool GenIsControllable(QvHandle handle);
QV_API uint64_t GenGetMode(QvHandle handle);
QV_API void GenSetOutputOn(QvHandle handle, bool on);
QV_API void GenSetOutputInvert(QvHandle handle, bool invert);
QV_API uint32_t GenGetStatus(QvHandle handle);
QV_API double GenVerifyAmplitudeEx(QvHandle handle, double amplitude, uint32_t signalType,
                                   uint32_t amplitudeRangeIndex, double offset);
QV_API double GenVerifyFrequencyEx2(QvHandle handle, double frequency, uint32_t frequencyMode, uint32_t signalType,
                                    uint64_t dataLength, double width);
QV_API double GenVerifyOffsetEx(QvHandle handle, double offset, uint32_t signalType, double amplitude);
QV_API double GenVerifyPhaseEx(QvHandle handle, double phase, uint32_t signalType);
QV_API double GenVerifySymmetryEx(QvHandle handle, double symmetry, uint32_t signalType);
QV_API uint64_t GenVerifyDataLengthEx(QvHandle handle, uint64_t dataLength, uint32_t signalType);
QV_API double GenVerifyWidthEx(QvHandle handle, double width, uint32_t signalType, double frequency);
QV_API uint64_t GenVerifyBurstSegmentCountEx(QvHandle handle, uint64_t count, uint64_t mode,
                                             uint32_t frequencyMode, uint32_t signalType, double frequency,
                                             uint64_t dataLength);
QV_API double GenVerifyLeadingEdgeTimeEx(QvHandle handle, double time, uint32_t signalType, double p1, double p2,
                                         double p3, double p4);
QV_API double GenVerifyTrailingEdgeTimeEx(QvHandle handle, double time, uint32_t signalType, double p1, double p2,
                                          double p3, double p4);
QV_API uint32_t GenGetConnectorType(QvHandle handle);
QV_API bool GenIsDifferential(QvHandle handle);
QV_API double GenGetImpedance(QvHandle handle);
QV_API uint8_t GenGetResolution(QvHandle handle);
QV_API uint64_t GenGetModesNative(QvHandle handle);
/* Both limits come back through the pointers, and the last status alone tells of a failure. Give
   the two variables a value beforehand so that a failed call does not leave them undefined. */
QV_API void GenGetBurstCountMinMaxEx(QvHandle handle, uint64_t mode, uint64_t* minimum, uint64_t* maximum);
QV_API void GenGetBurstSampleCountMinMaxEx(QvHandle handle, uint64_t mode, uint64_t* minimum, uint64_t* maximum);
QV_API uint32_t GenGetSignalTypes(QvHandle handle);
QV_API void GenGetAmplitudeMinMaxEx(QvHandle handle, uint32_t signalType, double* minimum, double* maximum);
QV_API void GenGetOffsetMinMaxEx(QvHandle handle, uint32_t signalType, double* minimum, double* maximum);
QV_API void GenGetPhaseMinMaxEx(QvHandle handle, uint32_t signalType, double* minimum, double* maximum);
QV_API void GenGetSymmetryMinMaxEx(QvHandle handle, uint32_t signalType, double* minimum, double* maximum);
QV_API void GenGetDataLengthMinMaxEx(QvHandle handle, uint32_t signalType, uint64_t* minimum, uint64_t* maximum);
QV_API uint32_t GenGetFrequencyModesEx(QvHandle handle, uint32_t signalType);
QV_API void GenGetFrequencyMinMaxEx(QvHandle handle, uint32_t frequencyMode, uint32_t signalType, double* minimum,
                                    double* maximum);
QV_API double GenGetOutputValueMin(QvHandle handle);
QV_API double GenGetOutputValueMax(QvHandle handle);
QV_API bool GenHasOutputInvert(QvHandle handle);

/* ---- I2C: I2C host ---- */
QV_API double I2CGetSpeed(QvHandle handle);
QV_API void I2CSetSpeed(QvHandle handle, double speed);
QV_API double I2CVerifySpeed(QvHandle handle, double speed);
QV_API double I2CGetSpeedMax(QvHandle handle);
/* Addresses are 16 bits wide, here and in the transfers below, which leaves room for ten-bit I2C
   addresses as well as seven-bit ones. count is in addresses, not bytes. */
QV_API uint32_t I2CGetInternalAddresses(QvHandle handle, uint16_t* buffer, uint32_t count);
/* With stop false the bus is not released, so the next transfer begins with a repeated start. A
   register read typically writes the register number with stop false and then reads with stop
   true. */
QV_API void I2CRead(QvHandle handle, uint16_t address, uint8_t* buffer, uint32_t length, bool stop);
/* The buffer is only read. With no return value, an unacknowledged write can show only in the last
   status. */
QV_API void I2CWrite(QvHandle handle, uint16_t address, const uint8_t* buffer, uint32_t length, bool stop);

#ifdef __cplusplus
}
#endif

#endif
