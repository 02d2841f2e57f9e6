/*
 * Turns negative library statuses into exceptions, and statuses into the response codes clients
 * receive.
 */
#include "instrument/LibraryStatus.h"

namespace LibQorvan {

void throwLastStatus(int32_t status)
{
    switch (status) {
#define QV_THROW_STATUS_CLASS(statusValue, message, name) \
    case statusValue:                                    \
        throw name();
        // Expands to one case per table row, so -4 throws InvalidValueException; a status without
        // a row, such as -27, falls to the default.
        QV_STATUS_CLASSES(QV_THROW_STATUS_CLASS)
#undef QV_THROW_STATUS_CLASS
    default:
        break;
    }
    const char* text = LibGetLastStatusStr();
    // A null text becomes an empty one, since std::runtime_error cannot be built from null.
    throw Exception(text != nullptr ? text : "", status);
}

} // namespace LibQorvan

uint16_t statusToErrorCode(int32_t status)
{
    switch (status) {
    case LibQorvan::InvalidValueException::code:
        return 7;
    case LibQorvan::NotSupportedException::code:
        return 6;
    case -28: // refused authentication: no class of its own, but a response status
        return 4;
    default:
        return 2;
    }
}
