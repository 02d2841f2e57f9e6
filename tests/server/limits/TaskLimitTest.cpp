#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "server/limits/TaskLimit.h"

namespace {

// The control groups' task limits, from what /proc/self/cgroup names: the
// lowest along the path counts, "max" is none.
TEST(TaskLimitTest, TheLowestPidsMaxAlongTheGroupsPath)
{
    char pattern[] = "/tmp/zolma-tasks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const auto write = [&](const std::string& folder, const std::string& text) {
        std::filesystem::create_directories(root + folder);
        std::ofstream(root + folder + "/pids.max") << text << "\n";
    };
    write("/service/unit", "max");
    write("/service", "300");
    write("/pids/old", "50");
    write("/other", "7");
    struct Case {
        const char* cgroup;
        std::optional<uint64_t> limit;
    };
    for (const Case& c : std::vector<Case>{{"0::/service/unit\n", 300},
                                           {"0::/service\n", 300},
                                           {"4:memory:/x\n8:pids:/old\n0::/\n", 50},
                                           {"8:pids:/old\n0::/service/unit\n", 50},
                                           {"0::/service/unit/deeper\n", 300},
                                           {"0::/none\n", std::nullopt},
                                           {"4:memory:/other\n", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(TaskLimit::controlGroupLimit(c.cgroup, root), c.limit) << c.cgroup;
    std::filesystem::remove_all(root);
}

} // namespace
