#include "simulator/OscilloscopeFunction.h"

#include "simulator/StatusError.h"

namespace qvsim {

OscilloscopeFunction::OscilloscopeFunction(ScopeModel model, std::vector<Channel> channels, double maximumDataRate)
    : InstrumentFunction(kOscilloscope),
      model_(model),
      channels_(std::move(channels)),
      maximumDataRate_(maximumDataRate) {}

std::unique_ptr<OscilloscopeFunction> OscilloscopeFunction::forModel(ScopeModel model) {
  switch (model) {
    case ScopeModel::S2:
      return std::make_unique<OscilloscopeFunction>(model, std::vector<Channel>(2, {true}), 20e6);
    case ScopeModel::S4:
      return std::make_unique<OscilloscopeFunction>(model, std::vector<Channel>(4, {true}), 40e6);
    case ScopeModel::SX:
      return std::make_unique<OscilloscopeFunction>(model, std::vector<Channel>{{true}, {false}}, 10e6);
    case ScopeModel::None:
      break;
  }
  return nullptr;
}

std::unique_ptr<OscilloscopeFunction> OscilloscopeFunction::combine(
    const std::vector<const OscilloscopeFunction*>& members) {
  std::vector<Channel> channels;
  double rate = 0.0;
  for (const OscilloscopeFunction* member : members) {
    channels.insert(channels.end(), member->channels_.begin(), member->channels_.end());
    rate += member->maximumDataRate_;
  }
  return std::make_unique<OscilloscopeFunction>(members.front()->model_, std::move(channels), rate);
}

const OscilloscopeFunction::Channel& OscilloscopeFunction::channel(uint16_t index) const {
  if (index >= channels_.size()) throw StatusError(status::kInvalidChannel);
  return channels_[index];
}

}  // namespace qvsim
