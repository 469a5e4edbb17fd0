// The insertion-ordered map of the runtime.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/core/Exceptions.h"
#include "runtime/core/QueueDictionary.h"

namespace ET {
namespace {

// The keys are added as 3, 1, 2 so that insertion order and sorted order differ.
TEST(QueueDictionary, KeysLeaveInTheOrderTheyCame) {
    QueueDictionary<int, std::string> queue;
    queue.Enqueue(3, "c");
    queue.Enqueue(1, "a");
    queue.Enqueue(2, "b");
    EXPECT_EQ(queue.Count(), 3);
    EXPECT_EQ(queue.FirstKey(), 3);
    EXPECT_EQ(queue.FirstValue(), "c");
    EXPECT_EQ(queue[1], "a");
    EXPECT_TRUE(queue.ContainsKey(2));

    queue.Dequeue();
    EXPECT_FALSE(queue.ContainsKey(3));
    EXPECT_EQ(queue.FirstKey(), 1);

    queue.Remove(1);
    queue.Remove(42);  // absent: nothing happens
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.FirstKey(), 2);
    EXPECT_EQ(queue.FirstValue(), "b");

    queue.Dequeue();
    queue.Dequeue();  // empty: nothing happens
    EXPECT_EQ(queue.Count(), 0);
}

// An empty queue fails with a range error, while a lookup by key fails with an error that names
// the key.
TEST(QueueDictionary, MissingEntriesFailWithThePlatformErrors) {
    QueueDictionary<int, std::string> queue;
    EXPECT_THROW((void)queue.FirstKey(), ArgumentOutOfRangeException);
    EXPECT_THROW((void)queue.FirstValue(), ArgumentOutOfRangeException);
    try {
        (void)queue[9];
        ADD_FAILURE() << "a missing key was found";
    } catch (const KeyNotFoundException& e) {
        EXPECT_STREQ(e.what(), "The given key '9' was not present in the dictionary.");
    }
}

// Enqueue appends the key to the order before the map refuses it, so the order holds k twice and
// the map once. Count follows the order, hence 2.
TEST(QueueDictionary, DuplicateKeyFailsAfterItWasAppended) {
    QueueDictionary<std::string, int> queue;
    queue.Enqueue("k", 1);
    try {
        queue.Enqueue("k", 2);
        ADD_FAILURE() << "a duplicate key was added";
    } catch (const DuplicateKeyException& e) {
        EXPECT_STREQ(e.what(), "An item with the same key has already been added. Key: k");
    }
    EXPECT_EQ(queue.Count(), 2) << "the key is in the order twice";
    EXPECT_EQ(queue["k"], 1) << "the first value stays";

    queue.Dequeue();
    EXPECT_FALSE(queue.ContainsKey("k"));
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.FirstKey(), "k");
    // Dequeue took the first k from the order together with its only map entry. The second k is
    // still first in the order, but looking up its value finds nothing.
    EXPECT_THROW((void)queue.FirstValue(), KeyNotFoundException);
}

TEST(QueueDictionary, ClearEmptiesBothAndHoldsMoveOnlyValues) {
    QueueDictionary<int, std::unique_ptr<int>> queue;
    queue.Enqueue(1, std::make_unique<int>(10));
    queue.Enqueue(2, std::make_unique<int>(20));
    *queue.FirstValue() += 1;
    // FirstValue gives access to the stored pointer itself, so adding 1 to the 10 behind it shows
    // up as 11 in the lookup by key.
    EXPECT_EQ(*queue[1], 11);

    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_FALSE(queue.ContainsKey(1));
    // Had Clear emptied only the order, this would fail as a duplicate key.
    queue.Enqueue(1, std::make_unique<int>(30));  // the key is free again
    EXPECT_EQ(*queue.FirstValue(), 30);
}

}  // namespace
}  // namespace ET
