#pragma once

#include "bench/soak/LoopThread.h"
#include "bench/soak/ProcessFigures.h"

#include <functional>
#include <mutex>
#include <optional>

namespace soak {

// Samples the server's figures four times a second, far more often than the
// soak's lines, so that the peaks are seen and memory that races upwards is
// caught before it takes the machine: the first time resident memory passes
// the limit, the callback runs (on the watch's thread).
class PeakWatch {
public:
    PeakWatch(pid_t pid, long rssLimitKb, std::function<void()> onRssLimit);

    // The largest of each figure so far, each on its own.
    ProcessFigures peak() const;
    // The figures of the first sample past the limit, if one was.
    std::optional<ProcessFigures> pastLimit() const;

private:
    void sample();

    const pid_t pid_;
    const long rssLimitKb_;
    const std::function<void()> onRssLimit_;
    mutable std::mutex mutex_;
    ProcessFigures peak_;
    std::optional<ProcessFigures> pastLimit_;
    LoopThread thread_;
};

} // namespace soak
