// What the server sets up for its process at start: it survives a console
// whose reader has gone, and it takes every descriptor the system allows.
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

using namespace systest;

namespace {

class ProcessSetup : public ServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProcessSetup, ServesOnWhenTheReaderOfItsConsoleHasGone)
{
    startServer();
    server().closeOutput();
    // Each connect, request and disconnect logs a line into the dead pipe.
    for (int i = 0; i < 3; ++i) {
        ProtocolClient client = connect();
        EXPECT_EQ(client.request(0x001).text(), "ZOLMA");
    }
    EXPECT_TRUE(server().running());
    stopServer(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Server, ProcessSetup, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("SIGINT") : std::string("SIGTERM");
                         });

// Lowers this process's soft descriptor limit for as long as it lives, so
// that a child started meanwhile inherits the lower one.
class LowerFileLimit {
public:
    explicit LowerFileLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~LowerFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    LowerFileLimit(const LowerFileLimit&) = delete;
    LowerFileLimit& operator=(const LowerFileLimit&) = delete;

    rlim_t hard() const { return saved_.rlim_max; }

private:
    rlimit saved_{};
};

class ProcessLimits : public ServerTest {};

TEST_F(ProcessLimits, RaisesItsDescriptorLimitToTheHardOne)
{
    {
        const LowerFileLimit lower(256);
        if (lower.hard() <= 256)
            GTEST_SKIP() << "the hard limit leaves nothing to raise";
        startServer();
    }
    rlimit limits{};
    ASSERT_EQ(prlimit(server().pid(), RLIMIT_NOFILE, nullptr, &limits), 0);
    EXPECT_EQ(limits.rlim_cur, limits.rlim_max);
}

} // namespace
