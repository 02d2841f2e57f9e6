/*
 * Picks a free port, writes it into a configuration file and builds the command line that starts
 * the server with that file.
 */
#include "bench/harness/ServerSetup.h"

#include "tests/system/FreePorts.h"

#include <cstdlib>

namespace bench {

namespace {

std::string configuration(uint16_t port)
{
    return "server:\n{\n  port = " + std::to_string(port) + ";\n  interfaces = ( { name = \"127.0.0.1\"; } );\n};\n";
}

std::string serverBinary()
{
    const char* build = std::getenv("ZOLMA_BENCH_BUILD");
    return std::string(build && *build ? build : ZOLMA_BUILD_DIR) + "/zolma";
}

} // namespace

// Members are initialized in the order of their declaration: folder_ and port_ must stay declared
// before config_, which uses both.
ServerSetup::ServerSetup()
    : port_(systest::freeTcpPort()), config_(folder_.write("zolma.cfg", configuration(port_))), binary_(serverBinary())
{
}

std::vector<std::string> ServerSetup::arguments(const std::string& logLevel) const
{
    return {binary_, "-c", config_, "-L", logLevel};
}

} // namespace bench
