#ifndef ZOLMA_SIMULATOR_OSCILLOSCOPEFUNCTION_H
#define ZOLMA_SIMULATOR_OSCILLOSCOPEFUNCTION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "simulator/InstrumentDescription.h"
#include "simulator/InstrumentFunction.h"

namespace qvsim {

// The oscilloscope of an instrument: its channels and model.
class OscilloscopeFunction : public InstrumentFunction {
 public:
  struct Channel {
    bool hasTrigger;
  };

  OscilloscopeFunction(ScopeModel model, std::vector<Channel> channels, double maximumDataRate);

  static std::unique_ptr<OscilloscopeFunction> forModel(ScopeModel model);
  // A combined instrument's oscilloscope: the members' channels in order, the
  // first member's model, the members' summed data rate.
  static std::unique_ptr<OscilloscopeFunction> combine(const std::vector<const OscilloscopeFunction*>& members);

  ScopeModel model() const { return model_; }
  uint16_t channelCount() const { return static_cast<uint16_t>(channels_.size()); }
  // Throws -5 for a channel not below the count.
  const Channel& channel(uint16_t index) const;
  double maximumDataRate() const { return maximumDataRate_; }

 private:
  ScopeModel model_;
  std::vector<Channel> channels_;
  double maximumDataRate_;
};

}  // namespace qvsim

#endif
