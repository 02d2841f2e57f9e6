#pragma once

#include "bench/serverbench/ChildServer.h"
#include "bench/serverbench/Echo.h"

namespace bench {

// Requests per second of the server and of the echo with 1, 10, 100 and
// 1000 connections, each with one request outstanding at a time (beyond
// 200, from several source addresses); the best of three rounds each.
void compareThroughput(const ChildServer& server, const Echo& echo);

} // namespace bench
