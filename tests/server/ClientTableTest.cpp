#include "server/ClientTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;

// The table only stores the pointers; these stand-ins are never used as
// clients.
class ClientTableTest : public testing::Test {
protected:
    ZOLMAClient* client(int n) { return reinterpret_cast<ZOLMAClient*>(&stand_ins[n]); }

    ClientTable table;
    int stand_ins[8] = {};
};

TEST_F(ClientTableTest, NumbersStartAtOneAndFreedNumbersAreReusedLowestFirst)
{
    EXPECT_EQ(table.add(client(0)), 1u);
    EXPECT_EQ(table.add(client(1)), 2u);
    EXPECT_EQ(table.add(client(2)), 3u);

    table.remove(1);
    table.remove(3);
    EXPECT_THAT(table.entries(), ElementsAre(nullptr, client(1), nullptr));

    // The client that arrived in between keeps its number 2.
    EXPECT_EQ(table.add(client(3)), 1u);
    EXPECT_EQ(table.add(client(4)), 3u);
    EXPECT_EQ(table.add(client(5)), 4u);
    EXPECT_THAT(table.entries(), ElementsAre(client(3), client(1), client(4), client(5)));
}

TEST_F(ClientTableTest, RemovingANumberOutsideTheTableChangesNothingAndTheTableNeverShrinks)
{
    table.add(client(0));
    table.add(client(1));
    table.remove(0);
    table.remove(3);
    table.remove(0xFFFFFFFF);
    EXPECT_THAT(table.entries(), ElementsAre(client(0), client(1)));

    table.remove(2);
    table.remove(1);
    EXPECT_THAT(table.entries(), ElementsAre(nullptr, nullptr));
    table.remove(2);
    EXPECT_EQ(table.add(client(2)), 1u);
}

} // namespace
