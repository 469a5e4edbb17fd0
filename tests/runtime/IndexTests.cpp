// The two lookup structures under the entity tree: an entity's dependant maps (searched linearly
// while small, hashed past that) and the event system's index by instance id (linear probing with
// backward-shift erasure), both on one probing table. Each is driven through a seeded random sequence
// against std::map; the keys are chosen so that runs of colliding slots form and are broken up by
// erasures.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "runtime/core/DenseMap.h"
#include "runtime/core/ProbeTable.h"
#include "runtime/event/EntityIndex.h"

namespace ET::Tests {

namespace {

// Instance ids as the generator makes them (consecutive counters of a few seconds), 0, and ids that
// differ only in their high bits.
std::vector<int64_t> KeyPool() {
    std::vector<int64_t> keys = {0, 1, int64_t(1) << 62, -1};
    for (int64_t second = 1; second <= 3; ++second) {
        for (int64_t counter = 0; counter < 40; ++counter)
            keys.push_back(second << 36 | int64_t(1) << 18 | counter);
    }
    return keys;
}

}  // namespace

// Drives a DenseMap through a seeded random sequence over `keys`, checking it against std::map after
// every step.
template <class Key>
void DriveDenseMap(const std::vector<Key>& keys) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        DenseMap<Key, int> map;
        std::map<Key, int> expected;
        for (int step = 0; step < 4000; ++step) {
            Key key = keys[random() % keys.size()];
            switch (random() % 7) {
                case 0:
                case 1:
                case 2: {
                    bool inserted = map.insert(key, step);
                    EXPECT_EQ(inserted, expected.emplace(key, step).second);
                    break;
                }
                case 3:
                case 4:
                    EXPECT_EQ(map.erase(key), expected.erase(key) == 1);
                    break;
                case 5:
                    if (random() % 50 == 0) {
                        map.clear();
                        expected.clear();
                    }
                    break;
                default:
                    break;
            }
            ASSERT_EQ(map.size(), expected.size()) << "seed " << seed << " step " << step;
            for (const auto& [k, v] : expected) {
                const int* found = map.find(k);
                ASSERT_TRUE(found && *found == v) << "seed " << seed << " step " << step;
            }
            ASSERT_EQ(map.contains(key), expected.count(key) == 1);
            size_t walked = 0;
            for (const auto& [k, v] : map) {
                ++walked;
                ASSERT_EQ(expected.at(k), v);
            }
            ASSERT_EQ(walked, expected.size());
        }
    }
}

// Ids keep runs of consecutive keys together in the index; pointers are mixed whole.
TEST(DenseMap, MatchesAnOrderedMapAcrossTheLinearLimit) {
    DriveDenseMap(KeyPool());
    std::vector<int> objects(150);
    std::vector<const int*> addresses;
    for (const int& object : objects)
        addresses.push_back(&object);
    DriveDenseMap(addresses);
}

TEST(EntityIndex, MatchesAnOrderedMapThroughGrowthAndErasure) {
    const std::vector<int64_t> keys = KeyPool();
    // Distinct addresses stand for entities; the index never reads through them.
    std::vector<char> entities(keys.size() * 2);
    auto entityFor = [&](size_t i, int life) {
        return reinterpret_cast<Entity*>(&entities[i * 2 + life % 2]);
    };
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        EntityIndex index;
        std::map<int64_t, Entity*> expected;
        for (int step = 0; step < 4000; ++step) {
            size_t which = random() % keys.size();
            int64_t key = keys[which];
            Entity* entity = entityFor(which, step);
            switch (random() % 4) {
                case 0:
                case 1:
                    EXPECT_EQ(index.Insert(key, entity), expected.emplace(key, entity).second);
                    break;
                case 2: {
                    // Only the entity indexed under the id is removed by an erase that names one.
                    auto it = expected.find(key);
                    bool matches = it != expected.end() && it->second == entity;
                    EXPECT_EQ(index.Erase(key, entity) != nullptr, matches);
                    if (matches) expected.erase(it);
                    break;
                }
                default: {
                    auto it = expected.find(key);
                    Entity* held = it == expected.end() ? nullptr : it->second;
                    EXPECT_EQ(index.Erase(key), held);
                    if (held) expected.erase(it);
                    break;
                }
            }
            ASSERT_EQ(index.size(), expected.size()) << "seed " << seed << " step " << step;
            for (int64_t k : keys) {
                auto it = expected.find(k);
                ASSERT_EQ(index.Find(k), it == expected.end() ? nullptr : it->second)
                    << "seed " << seed << " step " << step << " key " << k;
            }
            size_t visited = 0;
            index.ForEach([&](Entity*) { ++visited; });
            ASSERT_EQ(visited, expected.size());
        }
    }
}

// A map large enough for its index to keep runs of consecutive ids together: ids of three seconds
// added in order, then erased and added again at random, checked against std::map as it goes, through
// copies of it.
TEST(DenseMap, KeepsLargeRunsOfIdsReachableThroughErasure) {
    std::vector<int64_t> keys;
    for (int64_t second = 1; second <= 3; ++second) {
        for (int64_t counter = 0; counter < 6000; ++counter)
            keys.push_back(second << 34 | int64_t(1) << 16 | counter);
    }
    std::mt19937 random(7);
    DenseMap<int64_t, int64_t> map;
    std::map<int64_t, int64_t> expected;
    for (int64_t key : keys) {
        ASSERT_TRUE(map.insert(key, key));
        expected.emplace(key, key);
    }
    for (int step = 0; step < 40000; ++step) {
        const int64_t key = keys[random() % keys.size()];
        if (random() % 3 == 0) {
            EXPECT_EQ(map.insert(key, key), expected.emplace(key, key).second);
        } else {
            EXPECT_EQ(map.erase(key), expected.erase(key) == 1);
        }
        if (step % 4000 != 0) continue;
        // A copy, moved on, answers as the map does, and keeps doing so while the map changes.
        DenseMap<int64_t, int64_t> copy = map;
        DenseMap<int64_t, int64_t> moved = std::move(copy);
        map.erase(keys[0]);
        map.insert(keys[0], keys[0]);
        ASSERT_EQ(map.size(), expected.size() + (expected.count(keys[0]) ? 0 : 1));
        for (int64_t k : keys) {
            const int64_t* found = moved.find(k);
            ASSERT_EQ(found != nullptr, expected.count(k) == 1) << "step " << step;
            if (found) ASSERT_EQ(*found, k);
        }
        expected.emplace(keys[0], keys[0]);
    }
}

// Every key's home is one of the last two slots or the first two, so the runs wrap around the end of
// the table and erasures must shift entries back across it.
struct WrappingHome {
    size_t operator()(int64_t key, unsigned bits) const { return (size_t(1) << bits) - 2 + size_t(key % 4); }
};

TEST(ProbeTable, KeepsEveryKeyReachableWhenRunsWrapAroundTheEnd) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        ProbeTable<int64_t, int64_t, WrappingHome> table;
        std::map<int64_t, int64_t> expected;
        for (int step = 0; step < 3000; ++step) {
            const int64_t key = random() % 40;
            if (random() % 2) {
                EXPECT_EQ(table.Insert(key, step + 1), expected.emplace(key, step + 1).second);
            } else {
                auto it = expected.find(key);
                EXPECT_EQ(table.Erase(key), it == expected.end() ? 0 : it->second);
                if (it != expected.end()) expected.erase(it);
            }
            ASSERT_EQ(table.size(), expected.size());
            for (int64_t k = 0; k < 40; ++k) {
                auto it = expected.find(k);
                ASSERT_EQ(table.Find(k), it == expected.end() ? 0 : it->second)
                    << "seed " << seed << " step " << step;
            }
        }
    }
}

}  // namespace ET::Tests
