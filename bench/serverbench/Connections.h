#pragma once

#include "bench/harness/Descriptor.h"
#include "bench/serverbench/ChildServer.h"

#include <string>
#include <vector>

namespace bench {

// The source address of the connection with this number: the server takes
// a few hundred connections of one address at most, so many connections
// come from several, 200 from each.
std::string sourceAddress(int connection);

// Connections that have each been answered once: the server has made their
// clients, and their threads run. Throws when one fails.
std::vector<Descriptor> answeredConnections(const ChildServer& server, int count);

} // namespace bench
