// Identifier generation and the three identifier layouts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "LogCapture.h"
#include "ScopedTimeZone.h"
#include "engine/loop/Clock.h"
#include "runtime/core/Exceptions.h"
#include "runtime/ids/IdGenerater.h"
#include "runtime/ids/IdStruct.h"
#include "runtime/services/Options.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

// Presets and reads the counters of a generator, so tests can start next to an overflow.
struct IdGeneraterTestAccess {
    // Each accessor returns a reference, so assigning to the call changes the generator itself.
    // The instance counter needs more than 16 bits because it runs up to 262,142.
    static uint16_t& Value(IdGenerater& g) { return g.value; }
    static uint32_t& LastIdTime(IdGenerater& g) { return g.lastIdTime; }
    static uint32_t& InstanceIdValue(IdGenerater& g) { return g.instanceIdValue; }
    static uint32_t& LastInstanceIdTime(IdGenerater& g) { return g.lastInstanceIdTime; }
    static uint16_t& UnitIdValue(IdGenerater& g) { return g.unitIdValue; }
    static uint32_t& LastUnitIdTime(IdGenerater& g) { return g.lastUnitIdTime; }
};

// GoogleTest finds these printers by argument-dependent lookup, so they have to stay in namespace
// ET beside the structs, not in the unnamed namespace below.
void PrintTo(const IdStruct& id, std::ostream* os) {
    *os << id.ToString();
}
void PrintTo(const InstanceIdStruct& id, std::ostream* os) {
    *os << id.ToString();
}
// The zone is added here because ToString leaves it out, and two ids that differ only in zone
// would print alike.
void PrintTo(const UnitIdStruct& id, std::ostream* os) {
    *os << id.ToString() << ", zone: " << id.Zone;
}

namespace {

using Access = IdGeneraterTestAccess;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t Epoch2020Ms = 1'577'836'800'000;  // 2020-01-01 00:00:00 UTC
constexpr int64_t Epoch2024Ms = 1'704'067'200'000;  // 2024-01-01 00:00:00 UTC

using Tests::ScopedTimeZone;

// Each test makes its own generators at a frame time it chooses, in a known time zone, with its own
// process number; the process clock's frame time and the options are put back afterwards.
class IdGeneraterTest : public ::testing::Test {
protected:
    // The saved values are declared after the clock, zone and log, so they are read once those are
    // set up. The destructor body writes them back before the members are destroyed.
    IdGeneraterTest()
        : savedFrameTime(TimeInfo::Instance().FrameTime), savedProcess(Options::Instance().Process) {}
    ~IdGeneraterTest() override {
        TimeInfo::Instance().FrameTime = savedFrameTime;
        Options::Instance().Process = savedProcess;
    }

    // Moves the clock to `ms` and starts a frame there.
    void Frame(int64_t ms) {
        // The clock has to be set first: Update takes the frame time from it, and the generators
        // read that frame time, not the clock.
        clock->Set(ms);
        TimeInfo::Instance().Update();
    }

    Engine::ScopedManualClock clock{Epoch2024Ms};
    ScopedTimeZone zone{"UTC0"};
    LogCapture log;

private:
    int64_t savedFrameTime;
    int32_t savedProcess;
};

TEST_F(IdGeneraterTest, IdOfKnownSecondProcessAndCounter) {
    Options::Instance().Process = 1;
    Frame(Epoch2020Ms + 5'000);
    IdGenerater generator;
    EXPECT_EQ(IdStruct(generator.GenerateId()).Value, 1);
    EXPECT_EQ(generator.GenerateId(), 85'899'411'458);  // 5 * 2^34 + 1 * 2^16 + 2
}

// Construction records the current second as already in use, so the first id steps the counter
// from 0 to 1. A later second resets the counter to 0 instead.
TEST_F(IdGeneraterTest, FirstIdsOfTheFirstSecondHaveCounterOneThenZeroInTheNextSecond) {
    Frame(Epoch2024Ms + 10'250);
    IdGenerater generator;
    EXPECT_EQ(IdStruct(generator.GenerateId()).Value, 1);
    EXPECT_EQ(InstanceIdStruct(generator.GenerateInstanceId()).Value, 1u);
    EXPECT_EQ(UnitIdStruct(generator.GenerateUnitId(0)).Value, 1);

    Frame(Epoch2024Ms + 11'000);
    EXPECT_EQ(IdStruct(generator.GenerateId()).Value, 0);
    EXPECT_EQ(InstanceIdStruct(generator.GenerateInstanceId()).Value, 0u);
    EXPECT_EQ(UnitIdStruct(generator.GenerateUnitId(0)).Value, 0);
    EXPECT_THAT(log.Lines(), IsEmpty());
}

// All three layouts are in second 0 here, since for this frame the instance ids count from the new
// year of 2020.
TEST_F(IdGeneraterTest, ConstructionInSecondZeroWarnsAndStartsAtSecondOne) {
    Frame(Epoch2020Ms + 500);
    IdGenerater generator;
    EXPECT_THAT(log.Messages(LogKind::Warning),
                ElementsAre("lastInstanceIdTime less than 0: 0", "lastIdTime less than 0: 0",
                            "lastUnitIdTime less than 0: 0"));
    // The recorded second is 1 while the frame is still in second 0, so the generator counts on in
    // second 1: time 1, counter 0 + 1.
    EXPECT_EQ(IdStruct(generator.GenerateId()), IdStruct(1, Options::Instance().Process, 1));
}

TEST_F(IdGeneraterTest, IdsOfOneFrameDifferByOneEvenWhenTheClockMoves) {
    Frame(Epoch2024Ms + 42'000);
    IdGenerater generator;
    const int64_t first = generator.GenerateId();
    clock->Advance(5'000);  // no new frame: ids keep the frame's second
    const int64_t second = generator.GenerateId();
    EXPECT_EQ(second - first, 1);
    EXPECT_EQ(IdStruct(first).Time, IdStruct(second).Time);
}

// The three counters near the end of a second, each preset one below its limit.
struct OverflowCase {
    const char* name;
    // Sets the last counter that can still be given out and marks the second as the one in use, so
    // the next id takes the counting path and not the reset for a new second.
    std::function<void(IdGenerater&, uint32_t second)> preset;
    std::function<std::pair<uint32_t, uint32_t>(IdGenerater&)> next;  // (time, counter) of a new id
    const char* message;
    int64_t secondOffsetMs;  // frame time of second 0 of this layout
};

TEST_F(IdGeneraterTest, CounterOverflowLogsAndBorrowsTheNextSecond) {
    const OverflowCase cases[] = {
        {"entity",
         [](IdGenerater& g, uint32_t t) {
             Access::Value(g) = 65'534;
             Access::LastIdTime(g) = t;
         },
         [](IdGenerater& g) {
             IdStruct id(g.GenerateId());
             return std::pair<uint32_t, uint32_t>(id.Time, id.Value);
         },
         "id count per sec overflow: {0} {1}", Epoch2020Ms},
        {"instance",
         [](IdGenerater& g, uint32_t t) {
             Access::InstanceIdValue(g) = 262'142;
             Access::LastInstanceIdTime(g) = t;
         },
         [](IdGenerater& g) {
             InstanceIdStruct id(g.GenerateInstanceId());
             return std::pair<uint32_t, uint32_t>(id.Time, id.Value);
         },
         "instanceid count per sec overflow: {0} {1}", Epoch2024Ms},
        {"unit",
         [](IdGenerater& g, uint32_t t) {
             Access::UnitIdValue(g) = 65'534;
             Access::LastUnitIdTime(g) = t;
         },
         [](IdGenerater& g) {
             UnitIdStruct id(g.GenerateUnitId(7));
             return std::pair<uint32_t, uint32_t>(id.Time, id.Value);
         },
         "unitid count per sec overflow: {0} {1}", Epoch2020Ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        const uint32_t t = 1'000;
        Frame(c.secondOffsetMs + t * 1'000 + 300);
        IdGenerater generator;
        c.preset(generator, t);

        using Id = std::pair<uint32_t, uint32_t>;
        // For entities 65,534 + 1 reaches the limit 65,535, so the id gets time 1,001 and counter
        // 0 instead of time 1,000.
        EXPECT_EQ(c.next(generator), Id(t + 1, 0));
        EXPECT_THAT(log.Messages(LogKind::Error),
                    ElementsAre(fmt::format(fmt::runtime(c.message), t, t + 1)));
        EXPECT_EQ(c.next(generator), Id(t + 1, 1)) << "still second t: counts on in the borrowed second";
        // The frame is now in second 1,001, which is not later than the recorded 1,001, so nothing
        // is reset. A reset here would repeat the ids with counters 0 and 1.
        Frame(c.secondOffsetMs + (t + 1) * 1'000);
        EXPECT_EQ(c.next(generator), Id(t + 1, 2)) << "the clock caught up with the borrowed second";
        Frame(c.secondOffsetMs + (t + 2) * 1'000);
        EXPECT_EQ(c.next(generator), Id(t + 2, 0));
        EXPECT_EQ(log.Messages(LogKind::Error).size(), 1u);
    }
}

TEST_F(IdGeneraterTest, InstanceIdsRunThroughEveryCounterOfASecond) {
    const uint32_t second = 3'600;
    // The generator is made one second early, in 3,599, so that the first id of 3,600 resets to 0.
    // Made in 3,600 it would begin at 1 and the comparisons would be off by one.
    Frame(Epoch2024Ms + (second - 1) * 1'000);
    IdGenerater generator;
    Frame(Epoch2024Ms + second * 1'000);

    int64_t mismatches = 0;
    for (uint32_t counter = 0; counter <= IdGenerater::Mask18bit - 1; ++counter) {
        const InstanceIdStruct id(generator.GenerateInstanceId());
        if (id != InstanceIdStruct(second, Options::Instance().Process, counter)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_THAT(log.Lines(), IsEmpty());

    EXPECT_EQ(InstanceIdStruct(generator.GenerateInstanceId()),
              InstanceIdStruct(second + 1, Options::Instance().Process, 0));
    EXPECT_THAT(log.Messages(LogKind::Error), ElementsAre("instanceid count per sec overflow: 3600 3601"));
}

// The year is taken from the local date, but its start is midnight UTC. With XYZ+5 the local time
// is 2023-12-31 19:00 plus two hours, so counting starts at 2023-01-01 00:00 UTC: 365 days and two
// hours, 31,543,200 seconds.
TEST_F(IdGeneraterTest, InstanceIdsCountFromNewYearOfTheLocalDate) {
    // 2024-01-01 02:00 UTC is still 2023 where the clocks are five hours behind UTC.
    struct Case {
        const char* tz;
        uint32_t expectedSecond;
    };
    for (auto c : {Case{"UTC0", 7'200}, Case{"XYZ+5", 365 * 86'400 + 7'200}}) {
        // POSIX zone strings count hours west of Greenwich as positive, so +5 is behind UTC. The
        // zone must be in place before the generator is made.
        ScopedTimeZone tz(c.tz);
        Frame(Epoch2024Ms + 7'200'000);
        IdGenerater generator;
        EXPECT_EQ(InstanceIdStruct(generator.GenerateInstanceId()).Time, c.expectedSecond) << c.tz;
    }
}

// Zones 0 to 1,023 are valid; a larger one would run into the time bits above it.
TEST_F(IdGeneraterTest, UnitIdZoneMustFitTenBits) {
    Options::Instance().Process = 300;
    Frame(Epoch2024Ms);
    IdGenerater generator;
    for (int32_t zone : {0, 3, 1023}) {
        const int64_t id = generator.GenerateUnitId(zone);
        EXPECT_EQ(UnitIdStruct::GetUnitZone(id), zone);
        EXPECT_EQ(UnitIdStruct(id).Zone, zone);
        // Only the low byte of the process number goes into a unit id, at bits 16 to 23: 300
        // becomes 44.
        EXPECT_EQ((id >> 16) & 0xFF, 300 % 256);
    }
    const uint16_t counterBefore = UnitIdStruct(generator.GenerateUnitId(1)).Value;
    // Negative zones are refused with the same message as those that are too large.
    for (int32_t zone :
         {1024, 1025, std::numeric_limits<int32_t>::max(), -1, std::numeric_limits<int32_t>::min()}) {
        try {
            (void)generator.GenerateUnitId(zone);
            ADD_FAILURE() << "zone " << zone << " was accepted";
        } catch (const ArgumentOutOfRangeException& e) {
            EXPECT_EQ(std::string(e.what()), "zone > MaxZone: " + std::to_string(zone));
        }
    }
    // All ids here share one frame: zones 0, 3 and 1,023 took counters 1 to 3, counterBefore is 4,
    // and the next must be 5 despite five refusals.
    EXPECT_EQ(UnitIdStruct(generator.GenerateUnitId(1)).Value, counterBefore + 1)
        << "a refused zone uses no counter";
}

TEST_F(IdGeneraterTest, GeneratedIdsRoundTripThroughTheirLayouts) {
    // 2040 is more than 2^29 seconds after 2020, so entity and unit ids reach the sign bit.
    for (int64_t frame : {Epoch2024Ms, int64_t{2'208'988'800'000}}) {
        for (int32_t process : {1, 255, 262'143}) {
            Options::Instance().Process = process;
            Frame(frame);
            IdGenerater generator;
            for (int i = 0; i < 3; ++i) {
                const int64_t id = generator.GenerateId();
                const int64_t instanceId = generator.GenerateInstanceId();
                const int64_t unitId = generator.GenerateUnitId(1023);
                EXPECT_EQ(IdStruct(id).ToLong(), id);
                EXPECT_EQ(IdStruct(id).Process, process);
                EXPECT_EQ(InstanceIdStruct(instanceId).ToLong(), instanceId);
                EXPECT_EQ(InstanceIdStruct(instanceId).Process, process);
                EXPECT_EQ(UnitIdStruct(unitId).ToLong(), unitId);
                if (frame != Epoch2024Ms) {
                    EXPECT_LT(id, 0) << "the case meant to reach the sign bit";
                }
            }
        }
    }
}

TEST_F(IdGeneraterTest, DisposeZeroesTheEpochsAndTheEntityCounterOnly) {
    Frame(Epoch2024Ms + 86'400'000);
    IdGenerater generator;
    Access::Value(generator) = 7;
    Access::InstanceIdValue(generator) = 9;
    Access::UnitIdValue(generator) = 4;
    const uint32_t lastIdTime = Access::LastIdTime(generator);

    generator.Dispose();
    EXPECT_EQ(Access::Value(generator), 0);
    EXPECT_EQ(Access::InstanceIdValue(generator), 9u);
    EXPECT_EQ(Access::UnitIdValue(generator), 4);
    EXPECT_EQ(Access::LastIdTime(generator), lastIdTime);

    // Seconds are now counted from 1970.
    const uint32_t since1970 = static_cast<uint32_t>((Epoch2024Ms + 86'400'000) / 1'000);
    // 1,704,153,600 seconds need more bits than the layouts have: 30 bits keep 630,411,776 and 28
    // bits keep 93,540,864. The full number is later than the recorded last second, so the
    // generator moves on to it.
    EXPECT_EQ(IdStruct(generator.GenerateId()).Time, since1970 & 0x3FFFFFFF);
    EXPECT_EQ(InstanceIdStruct(generator.GenerateInstanceId()).Time, since1970 & 0x0FFFFFFF);
    EXPECT_EQ(UnitIdStruct(generator.GenerateUnitId(0)).Time, since1970 & 0x3FFFFFFF);
}

// ---- The layouts ----

TEST(IdStruct, PacksAndUnpacksItsLayout) {
    // The third case sets all 64 bits (30 + 18 + 16) and the fourth only the top time bit, which
    // is the sign bit; unpacking must bring both back without sign extension.
    const IdStruct cases[] = {{0, 0, 0}, {5, 1, 2}, {(1u << 30) - 1, 262'143, 65'535}, {1u << 29, 1, 0}};
    for (const auto& id : cases) {
        EXPECT_EQ(IdStruct(id.ToLong()), id) << id.ToString();
    }
    EXPECT_EQ(IdStruct(5, 1, 2).ToLong(), 85'899'411'458);
    EXPECT_LT(IdStruct(1u << 29, 0, 0).ToLong(), 0);
}

TEST(IdStruct, FieldsAreNotMaskedWhenPacked) {
    // 262,144 is 2^18; shifted by 16 it becomes 2^34, the lowest time bit, so the id would read
    // back as time 1, process 0.
    EXPECT_EQ(IdStruct(0, 262'144, 0).ToLong(), int64_t{1} << 34) << "process spills into time";
    EXPECT_EQ(IdStruct(0, -1, 0).ToLong(), -65'536) << "process is sign-extended";
    EXPECT_EQ(InstanceIdStruct(0, -1, 0).ToLong(), -262'144);
    // The zone starts at bit 24, so 1,024 lands on 2^34 and the ten zone bits read back as 0.
    EXPECT_EQ(UnitIdStruct(1'024, 1, 0, 0).ToLong(), (int64_t{1} << 34) | (int64_t{1} << 16))
        << "zone spills into time";
    EXPECT_EQ(UnitIdStruct::GetUnitZone(UnitIdStruct(1'024, 1, 0, 0).ToLong()), 0);
}

TEST(InstanceIdStruct, PacksAndUnpacksItsLayout) {
    // The shares are 28 bits of time, 18 of process and 18 of counter, so here 1u << 27 is the
    // sign bit.
    const InstanceIdStruct cases[] = {
        {0, 0, 0}, {7, 1, 3}, {(1u << 28) - 1, 262'143, 262'143}, {1u << 27, 2, 1}};
    for (const auto& id : cases) {
        EXPECT_EQ(InstanceIdStruct(id.ToLong()), id) << id.ToString();
    }
    EXPECT_EQ(InstanceIdStruct(1, 5).ToLong(), (int64_t{1} << 18) | 5) << "fixed ids have time 0";
}

TEST(UnitIdStruct, PacksAndUnpacksItsLayout) {
    // Arguments run zone, process, time, counter; the third case fills all 10 + 8 + 30 + 16 bits.
    const UnitIdStruct cases[] = {{0, 0, 0, 0}, {3, 1, 9, 4}, {1023, 255, (1u << 30) - 1, 65'535}};
    for (const auto& id : cases) {
        EXPECT_EQ(UnitIdStruct(id.ToLong()), id) << id.ToString();
        EXPECT_EQ(UnitIdStruct::GetUnitZone(id.ToLong()), id.Zone);
    }
    const UnitIdStruct id(3, 300, 9, 4);
    EXPECT_EQ(id.ProcessMode, 44) << "the process number modulo 256";
    EXPECT_EQ(UnitIdStruct(-1, -1, 0, 0).ProcessMode, 255);
    // The zone field of the struct is wider than the ten bits of the packed form, so -1 shows up
    // as 65,535 before packing.
    EXPECT_EQ(UnitIdStruct(-1, -1, 0, 0).Zone, 0xFFFF);
}

TEST(IdStruct, ToStringTexts) {
    EXPECT_EQ(IdStruct(5, 1, 2).ToString(), "process: 1, time: 5, value: 2");
    EXPECT_EQ(InstanceIdStruct(7, 1, 3).ToString(), "process: 1, value: 3 time: 7");
    EXPECT_EQ(UnitIdStruct(3, 257, 9, 4).ToString(), "ProcessMode: 1, value: 4 time: 9");
}

}  // namespace
}  // namespace ET
