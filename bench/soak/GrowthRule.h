#pragma once

#include "bench/soak/ProcessFigures.h"

#include <string>
#include <vector>

namespace soak {

// Judges whether the server's resident memory, descriptors or threads grow
// without bound over a run. Under load every figure swings with the
// connections, streams and sessions alive at the moment of a sample, so single
// samples are not compared: the samples after the warm-up are cut into thirds,
// and the largest value of the last third must not exceed the largest of the
// first third by more than a margin. A leak shows as a rising peak; a swing
// that stays within its range does not.
class GrowthRule {
public:
    explicit GrowthRule(double warmUpSeconds) : warmUpSeconds_(warmUpSeconds) {}

    void add(double seconds, const ProcessFigures& figures);
    // The rule in words, for the start of the output.
    std::string describe() const;
    // One line per figure with its verdict; `grew` is set when one grew.
    std::vector<std::string> judge(bool& grew) const;

private:
    double warmUpSeconds_;
    std::vector<ProcessFigures> samples_;
};

} // namespace soak
