#include "bench/soak/PeakWatch.h"

#include <algorithm>

namespace soak {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

} // namespace

PeakWatch::PeakWatch(pid_t pid, long rssLimitKb, std::function<void()> onRssLimit)
    : pid_(pid), rssLimitKb_(rssLimitKb), onRssLimit_(std::move(onRssLimit)), thread_([this](LoopThread& loop) {
          do
              sample();
          while (loop.pause(kInterval));
      })
{
}

void PeakWatch::sample()
{
    const ProcessFigures figures = ProcessFigures::of(pid_);
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        peak_.rssKb = std::max(peak_.rssKb, figures.rssKb);
        peak_.fds = std::max(peak_.fds, figures.fds);
        peak_.threads = std::max(peak_.threads, figures.threads);
        first = figures.rssKb > rssLimitKb_ && !pastLimit_;
        if (first)
            pastLimit_ = figures;
    }
    if (first)
        onRssLimit_();
}

ProcessFigures PeakWatch::peak() const
{
    std::lock_guard lock(mutex_);
    return peak_;
}

std::optional<ProcessFigures> PeakWatch::pastLimit() const
{
    std::lock_guard lock(mutex_);
    return pastLimit_;
}

} // namespace soak
