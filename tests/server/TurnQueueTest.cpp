#include "server/TurnQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Items name their key and their place among its items: "b1" is key b's first.
class TurnQueueTest : public testing::Test {
protected:
    void push(uint32_t key, int count)
    {
        for (int i = 0; i < count; ++i) {
            std::string item(1, char('a' + key));
            item += std::to_string(++pushed[key]);
            queue.push(key, item);
        }
    }

    TurnQueue<std::string> queue;
    int pushed[8] = {};
};

// A thousand ends of one address at once, then one of another: the other's
// comes second, not after the thousand.
TEST_F(TurnQueueTest, AKeyWithManyItemsHoldsUpAnotherKeysItemByOneItem)
{
    push(0, 1000);
    push(1, 1);
    EXPECT_THAT(queue.take(3), ElementsAre("a1", "b1", "a2"));
}

TEST_F(TurnQueueTest, KeysTakeTurnsInTheOrderTheyCameAndEachKeepsItsOwnOrder)
{
    push(0, 3);
    push(1, 1);
    push(2, 2);
    EXPECT_THAT(queue.take(4), ElementsAre("a1", "b1", "c1", "a2"));
    // A key that ran out and comes again waits behind those still queued.
    push(1, 2);
    EXPECT_THAT(queue.take(10), ElementsAre("c2", "a3", "b2", "b3"));
    EXPECT_TRUE(queue.empty());
    EXPECT_THAT(queue.take(4), IsEmpty());
}

TEST_F(TurnQueueTest, ItemsThatOnlyMoveAreHandedOverWhole)
{
    TurnQueue<std::unique_ptr<int>> owners;
    owners.push(7, std::make_unique<int>(1));
    owners.push(7, std::make_unique<int>(2));
    owners.push(9, std::make_unique<int>(3));
    const std::vector<std::unique_ptr<int>> taken = owners.take(3);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(*taken[0], 1);
    EXPECT_EQ(*taken[1], 3);
    EXPECT_EQ(*taken[2], 2);
    EXPECT_TRUE(owners.empty());
}

} // namespace
