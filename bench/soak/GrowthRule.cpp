#include "bench/soak/GrowthRule.h"

#include <algorithm>
#include <cstdio>

namespace soak {

namespace {

// Allowed growth of the peak: the larger of a share of the first peak and a
// fixed amount (malloc's arenas and the send queues of streams settle at
// some megabytes; connections come and go by the dozen).
struct Margin {
    const char* name;
    long ProcessFigures::*field;
    double share;
    long amount;
    const char* unit;
};

constexpr Margin kMargins[] = {
    {"rss", &ProcessFigures::rssKb, 0.25, 16384, " kB"},
    {"fds", &ProcessFigures::fds, 0.20, 32, ""},
    {"threads", &ProcessFigures::threads, 0.20, 16, ""},
};

} // namespace

void GrowthRule::add(double seconds, const ProcessFigures& figures)
{
    if (seconds >= warmUpSeconds_)
        samples_.push_back(figures);
}

std::string GrowthRule::describe() const
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "growth rule: the samples after %.0f s of warm-up are cut into thirds; a figure grows without "
                  "bound when the peak of the last third exceeds the peak of the first by more than "
                  "max(25%%, 16384 kB) for rss, max(20%%, 32) "
                  "for fds, max(20%%, 16) for threads",
                  warmUpSeconds_);
    return text;
}

std::vector<std::string> GrowthRule::judge(bool& grew) const
{
    grew = false;
    const size_t third = samples_.size() / 3;
    if (third == 0)
        return {"growth: too few samples after the warm-up to judge (" + std::to_string(samples_.size()) + ")"};
    std::vector<std::string> lines;
    for (const Margin& margin : kMargins) {
        long first = 0;
        long last = 0;
        for (size_t i = 0; i < third; ++i) {
            first = std::max(first, samples_[i].*margin.field);
            last = std::max(last, samples_[samples_.size() - 1 - i].*margin.field);
        }
        const long allowed = std::max(static_cast<long>(margin.share * static_cast<double>(first)), margin.amount);
        const bool grows = last > first + allowed;
        grew = grew || grows;
        char line[256];
        std::snprintf(line, sizeof line, "growth of %s: peak %ld%s in the first third, %ld%s in the last (allowed +%ld): %s",
                      margin.name, first, margin.unit, last, margin.unit, allowed, grows ? "GROWS" : "bounded");
        lines.push_back(line);
    }
    return lines;
}

} // namespace soak
