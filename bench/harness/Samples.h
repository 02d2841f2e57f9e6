#pragma once

#include <cstddef>
#include <vector>

namespace bench {

// Figures of one kind measured again and again (round trips, rates, waits)
// and where they stand among themselves.
class Samples {
public:
    void add(double value) { values_.push_back(value); }
    void add(const Samples& other);

    size_t size() const { return values_.size(); }
    // The sample at this fraction of the sorted ones (0.5 the p50, 1 the
    // largest), counted down to a whole index; 0 when there are none.
    double percentile(double fraction) const;
    // The sample in the middle of the sorted ones, the upper of the two
    // middle ones for an even count; 0 when there are none.
    double median() const;

private:
    std::vector<double> values_;
};

} // namespace bench
