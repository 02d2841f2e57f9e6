#ifndef ZOLMA_TESTS_WORKERS_SCOPECALLLOG_H
#define ZOLMA_TESTS_WORKERS_SCOPECALLLOG_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The test program defines the oscilloscope functions through which the
// worker applies settings and reads data. Each forwards to the simulated
// library and records its call as a line of its name and arguments in
// decimal, "ScpSetMeasureMode 2", "ScpChSetRange 0 8", a channel-byte array
// as "[1 0]" after its count, and the buffers of ScpGetDataRaw as one digit
// per channel, 1 for a buffer and 0 for none: "ScpGetDataRaw 4 0 1001 [1010]".
// A few calls are altered on request, for what the simulated instruments
// cannot show.
namespace ScopeCallLog {

// Forgets every record and request.
void reset();
std::vector<std::string> calls();
// The recorded calls whose line starts with the prefix.
std::vector<std::string> callsOf(const std::string& prefix);

// ScpChTrGetLevelCount answers this count.
void setLevelCount(std::optional<uint32_t> count);
// ScpChGetDataRawType answers this flag.
void setRawType(std::optional<uint32_t> flag);
// The nth call of ScpGetMeasureModes from now on (1 the next) fails with the
// status of an invalid handle.
void failMeasureModesCall(int nth);

} // namespace ScopeCallLog

#endif
