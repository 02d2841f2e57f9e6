#pragma once

#include <stdexcept>

// No listed worker holds the session id asked for. A type of its own, so that
// the server can tell a guessed id from a session that is only taken.
class UnknownSessionId : public std::runtime_error {
public:
    UnknownSessionId() : std::runtime_error("Unknown session id") {}
};
