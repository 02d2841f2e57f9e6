#ifndef ZOLMA_INSTRUMENT_EXCEPTION_H
#define ZOLMA_INSTRUMENT_EXCEPTION_H

#include <cstdint>
#include <stdexcept>
#include <string>

// Every instrument-library status that has an exception class of its own:
// X(status, message, class). This list is the one table behind every status
// check; the classes below and LibQorvan::checkLastStatus are generated from it.
// The message is ours, never the library's own text for the status.
#define QV_STATUS_CLASSES(X)                                                                    \
    X(-1, "Unsuccessful", UnsuccessfulException)                                                \
    X(-2, "Not supported", NotSupportedException)                                               \
    X(-3, "Invalid handle", InvalidHandleException)                                             \
    X(-4, "Invalid value", InvalidValueException)                                               \
    X(-5, "Invalid channel", InvalidChannelException)                                           \
    X(-6, "Invalid trigger source", InvalidTriggerSourceException)                              \
    X(-7, "Invalid device type", InvalidDeviceTypeException)                                    \
    X(-8, "Invalid device index", InvalidDeviceIndexException)                                  \
    X(-9, "Invalid product id", InvalidProductIdException)                                      \
    X(-10, "Invalid device serialnumber", InvalidDeviceSerialNumberException)                   \
    X(-11, "Object gone", ObjectGoneException)                                                  \
    X(-12, "Internal address", InternalAddressException)                                        \
    X(-13, "Not controllable", NotControllableException)                                        \
    X(-14, "Bit error", BitErrorException)                                                      \
    X(-15, "No acknowledge", NoAcknowledgeException)                                            \
    X(-16, "Invalid contained device serialnumber", InvalidContainedDeviceSerialNumberException) \
    X(-17, "Invalid input", InvalidInputException)                                              \
    X(-18, "Invalid output", InvalidOutputException)                                            \
    X(-19, "Invalid driver", InvalidDriverException)                                            \
    X(-20, "Not available", NotAvailableException)                                              \
    X(-21, "Invalid firmware", InvalidFirmwareException)                                        \
    X(-22, "Invalid index", InvalidIndexException)                                              \
    X(-23, "Invalid eeprom", InvalidEepromException)                                            \
    X(-24, "Initialization failed", InitializationFailedException)                              \
    X(-25, "Library not initialized", LibraryNotInitializedException)                           \
    X(-26, "No trigger enabled", NoTriggerEnabledException)                                     \
    X(-29, "Synchronization failed", SynchronizationFailedException)                            \
    X(-30, "Invalid qv27 combined device", InvalidQV27CombinedDeviceException)                  \
    X(-31, "Measurement running", MeasurementRunningException)                                  \
    X(-10001, "Initialization error 10001", InitializationError10001Exception)                  \
    X(-10002, "Initialization error 10002", InitializationError10002Exception)                  \
    X(-10003, "Initialization error 10003", InitializationError10003Exception)                  \
    X(-10004, "Initialization error 10004", InitializationError10004Exception)                  \
    X(-10005, "Initialization error 10005", InitializationError10005Exception)                  \
    X(-10006, "Initialization error 10006", InitializationError10006Exception)

namespace LibQorvan {

// An error status of the instrument library. Statuses with a class of their
// own throw that class; any other negative status throws this class with the
// library's text for it.
class Exception : public std::runtime_error {
public:
    Exception(const char* message, int32_t status) : std::runtime_error(message), status_(status) {}
    Exception(const std::string& message, int32_t status) : std::runtime_error(message), status_(status) {}

    // The library status that caused the exception.
    int32_t status() const noexcept { return status_; }

private:
    int32_t status_;
};

// One class per row of the table; `code` is the row's status, for handlers
// that tell statuses apart after catching Exception.
#define QV_DECLARE_STATUS_CLASS(statusValue, message, name)    \
    class name : public Exception {                            \
    public:                                                    \
        static constexpr int32_t code = statusValue;           \
        name() : Exception(message, statusValue) {}            \
    };
QV_STATUS_CLASSES(QV_DECLARE_STATUS_CLASS)
#undef QV_DECLARE_STATUS_CLASS

} // namespace LibQorvan

#endif
