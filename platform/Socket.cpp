/*
 * Creates the descriptor close-on-exec, so that programs the process executes don't inherit it.
 */
#include "platform/Socket.h"

#include <sys/socket.h>

Socket::Socket(int af, int type, int protocol)
    : Connection(socket(af, type | SOCK_CLOEXEC, protocol))
{
}
