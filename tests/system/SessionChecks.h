#pragma once

#include "tests/system/ProtocolClient.h"

#include <cstdint>
#include <string>

namespace systest {

// 0x107 on the connection's worker; expects success and answers the id.
uint32_t createSession(ProtocolClient& client);

// An error response of that status whose payload is the text.
void expectError(const WireMessage& reply, uint16_t status, const std::string& text);

} // namespace systest
