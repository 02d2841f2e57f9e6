/*
 * Keeps the samples in the order added; each figure sorts a copy, so reading one changes nothing.
 */
#include "bench/harness/Samples.h"

#include <algorithm>

namespace bench {

void Samples::add(const Samples& other)
{
    values_.insert(values_.end(), other.values_.begin(), other.values_.end());
}

double Samples::percentile(double fraction) const
{
    if (values_.empty())
        return 0.0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    // Of 10 samples, 0.99 gives 8.91, cut to index 8: the second largest.
    return sorted[static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1))];
}

double Samples::median() const
{
    if (values_.empty())
        return 0.0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    // Of 4 samples this is index 2.
    return sorted[sorted.size() / 2];
}

} // namespace bench
