#pragma once

#include "platform/Connection.h"

// A connection that creates its own socket. A failed creation leaves the
// invalid descriptor, and later operations fail with it.
class Socket : public Connection {
public:
    Socket(int af, int type, int protocol);
    ~Socket() override = default;
};
