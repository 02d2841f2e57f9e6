#ifndef ZOLMA_INSTRUMENT_LIBRARYSTATUS_H
#define ZOLMA_INSTRUMENT_LIBRARYSTATUS_H

#include <cstdint>

#include "instrument/Exception.h"
#include "instrument/libqorvan.h"

namespace LibQorvan {

// Throws the exception of `status`, the value LibGetLastStatus has just
// returned: the class of its row, or Exception with the library's text.
[[noreturn]] void throwLastStatus(int32_t status);

// Judges the last status of the calling thread's most recent library call:
// throws when it is negative, ignores zero and positive values. Call it right
// after the call it judges, before any other library call. The success path
// is one status read and a sign test, since it runs on the data path too.
inline void checkLastStatus()
{
    const int32_t status = LibGetLastStatus();
    if (status < 0) [[unlikely]]
        throwLastStatus(status);
}

} // namespace LibQorvan

// The response status a client receives for a library status: 7 for an
// invalid value, 6 for not supported, 4 for -28, 2 for every other status.
uint16_t statusToErrorCode(int32_t status);

#endif
