/*
 * Hands the text to executeControlCommand; a null command or any exception becomes kUnsuccessful,
 * so nothing thrown reaches C callers.
 */
#include "simulator/SimCommand.h"

#include "simulator/ControlCommands.h"
#include "simulator/StatusError.h"

extern "C" int32_t SimCommand(const char* command) {
  if (command == nullptr) return qvsim::status::kUnsuccessful;
  try {
    return qvsim::executeControlCommand(command).status;
  } catch (...) {
    return qvsim::status::kUnsuccessful;
  }
}
