/*
 * Drives ClientTable through add, retire and remove. Numbers count from 1 and entry n - 1 of
 * listed() belongs to number n, null when that client is retired or its number free. Retiring
 * hides a client but reserves its number; remove() frees the number for the lowest-first search of
 * add().
 */
#include "server/ClientTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;

// The table only stores the pointers; these stand-ins are never used as
// clients.
class ClientTableTest : public testing::Test {
protected:
    // Addresses of distinct array elements give distinct pointers; n must stay from 0 to 7.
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
    EXPECT_THAT(table.listed(), ElementsAre(nullptr, client(1), nullptr));

    // The client that arrived in between keeps its number 2.
    EXPECT_EQ(table.add(client(3)), 1u);
    EXPECT_EQ(table.add(client(4)), 3u);
    EXPECT_EQ(table.add(client(5)), 4u);
    EXPECT_THAT(table.listed(), ElementsAre(client(3), client(1), client(4), client(5)));
}

TEST_F(ClientTableTest, RemovingANumberOutsideTheTableChangesNothingAndTheTableNeverShrinks)
{
    table.add(client(0));
    table.add(client(1));
    table.remove(0);
    table.remove(3);
    table.remove(0xFFFFFFFF);
    EXPECT_THAT(table.listed(), ElementsAre(client(0), client(1)));

    // Freeing the last number leaves a null entry, and freeing it again has no effect: the next
    // add still gets 1.
    table.remove(2);
    table.remove(1);
    EXPECT_THAT(table.listed(), ElementsAre(nullptr, nullptr));
    table.remove(2);
    EXPECT_EQ(table.add(client(2)), 1u);
}

TEST_F(ClientTableTest, ARetiredClientIsNoLongerListedButKeepsItsNumberUntilRemoved)
{
    table.add(client(0));
    table.add(client(1));
    EXPECT_EQ(table.retire(1), client(0));
    EXPECT_THAT(table.listed(), ElementsAre(nullptr, client(1)));
    // Retired once only, and never a free number or one beyond the table.
    EXPECT_EQ(table.retire(1), nullptr);
    EXPECT_EQ(table.retire(3), nullptr);
    // add() must skip the hidden entry, or two clients would share a number.
    EXPECT_EQ(table.add(client(2)), 3u) << "number 1 is still taken";

    table.remove(1);
    EXPECT_EQ(table.retire(1), nullptr);
    EXPECT_EQ(table.add(client(3)), 1u);
    EXPECT_THAT(table.listed(), ElementsAre(client(3), client(1), client(2)));
}

} // namespace
