#ifndef ZOLMA_SIMULATOR_CONTROLCOMMANDS_H
#define ZOLMA_SIMULATOR_CONTROLCOMMANDS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace qvsim {

struct CommandResult {
  int32_t status;      // 0 done, negative refused (-25 before LibInit)
  std::string reason;  // why it was refused
};

// Runs one control command line ("plug 20010", "fail LstUpdate -1 2", ...).
CommandResult executeControlCommand(std::string_view line);
// The control port's answer to one command: "OK" or "ERR " and the reason.
std::string controlReply(std::string_view line);

}  // namespace qvsim

#endif
