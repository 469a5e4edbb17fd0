// Settings on both backends (values, kinds, deletion; for SQLite also across a reopen of the file),
// then what only the SQLite file does: buffering, one transaction per Save, failures and retries,
// open errors, and the process-wide current store.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "EngineTestSupport.h"
#include "engine/device/Device.h"
#include "engine/loop/Application.h"
#include "engine/settings/MemorySettings.h"
#include "engine/settings/SqliteSettings.h"

namespace {

using Engine::LogChannel;
using Engine::MemorySettings;
using Engine::Settings;
using Engine::SqliteSettings;

// The test parameter: it decides which store Reopen creates and how the instance is named.
enum class Backend { Memory, Sqlite };

class SettingsTest : public testing::TestWithParam<Backend> {
protected:
    // The first call finds no store and creates one. Opening lives in Reopen and not here because
    // ASSERT macros return from the function, which a constructor does not allow.
    SettingsTest() { Reopen(); }

    Settings& Store() { return *store; }

    // Memory: the same store. SQLite: saves, closes and opens the file again, as a new process would.
    void Reopen() {
        if (GetParam() == Backend::Memory) {
            // Created once and then kept: a new memory store would start empty, so tests that
            // reopen would lose their values.
            if (!store) store = std::make_unique<MemorySettings>();
            return;
        }
        if (store) {
            // Saved explicitly so that a failure stops the test here with its reason, instead of
            // being left to the destructor.
            ASSERT_TRUE(store->Save()) << store->LastError();
        }
        // Closes the file first, because a second instance opened alongside this one would be
        // read-only.
        store.reset();
        auto sqlite = std::make_unique<SqliteSettings>(folder / "settings.db");
        ASSERT_TRUE(sqlite->IsOpen()) << sqlite->LastError();
        // Handed over only after the open was checked, while the concrete type with IsOpen is
        // still at hand.
        store = std::move(sqlite);
    }

    // Declared before the store, so it is destroyed after it: the store can still save and close
    // its file before the folder goes.
    EngineTest::TempFolder folder;
    std::unique_ptr<Settings> store;
};

INSTANTIATE_TEST_SUITE_P(Backends, SettingsTest, testing::Values(Backend::Memory, Backend::Sqlite),
                         [](const auto& test) {
                             // The name becomes part of the test's name, where only letters,
                             // digits and underscores are allowed.
                             return test.param == Backend::Memory ? "Memory" : "Sqlite";
                         });

TEST_P(SettingsTest, ValuesOfEachKindRoundTrip) {
    const std::pair<const char*, int> ints[] = {
        {"zero", 0}, {"negative", -1}, {"max", INT_MAX}, {"min", INT_MIN}};
    // 3.0f has no fraction and could come back as an integer if the kind were not stored. The
    // others sit at the edges of the float range, down to the smallest denormal.
    const std::pair<const char*, float> floats[] = {{"half", 1.5f},
                                                    {"whole", 3.0f},
                                                    {"largest", std::numeric_limits<float>::max()},
                                                    {"tiniest", std::numeric_limits<float>::denorm_min()},
                                                    {"infinite", -std::numeric_limits<float>::infinity()}};
    // The "nul" text needs its length, 6 + 1 + 5 = 12, since a plain literal would end at the zero
    // byte. The key with the quote shows that keys are not pasted into SQL, and an empty key is as
    // valid as any other.
    const std::pair<std::string, std::string> texts[] = {
        {"empty", ""},
        {"unicode", "Grüße, 日本語 🎮"},
        {"nul", std::string("before\0after", 12)},
        {"it's'; DROP TABLE settings; --", "quote ' and \" survive"},
        {"", "the empty key is a key"},
    };
    for (const auto& [key, value] : ints)
        Store().SetInt(key, value);
    for (const auto& [key, value] : floats)
        Store().SetFloat(key, value);
    for (const auto& [key, value] : texts)
        Store().SetString(key, value);
    // Kept out of the table because NaN is not equal to itself and needs isnan. SQLite also turns
    // a NaN bound to a statement into NULL, so it is a special case in the file too.
    Store().SetFloat("nan", std::numeric_limits<float>::quiet_NaN());

    // The first pass reads values that are still buffered, the second reads what came back from
    // the file. On the memory store both passes see the same object.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "before saving" : "after reopening");
        // The default passed to each getter differs from every expected value, so a missing key
        // cannot pass as a match.
        for (const auto& [key, value] : ints)
            EXPECT_EQ(Store().GetInt(key, 7), value) << key;
        for (const auto& [key, value] : floats)
            EXPECT_EQ(Store().GetFloat(key, 7.0f), value) << key;
        for (const auto& [key, value] : texts)
            EXPECT_EQ(Store().GetString(key, "default"), value) << key;
        EXPECT_TRUE(std::isnan(Store().GetFloat("nan", 7.0f)));
        Reopen();
    }
}

TEST_P(SettingsTest, ReadingAnotherKindReturnsTheDefault) {
    Store().SetInt("int", 12);
    Store().SetFloat("float", 1.0f);
    Store().SetString("text", "12");
    Store().SetInt("replaced", 5);
    // The second set replaces the kind as well as the value. After it, the int 5 must not be
    // reachable under this key, either from memory or from the file.
    Store().SetString("replaced", "now text");

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "before saving" : "after reopening");
        EXPECT_EQ(Store().GetFloat("int", 2.5f), 2.5f);
        EXPECT_EQ(Store().GetString("int", "d"), "d");
        EXPECT_EQ(Store().GetInt("float", 9), 9) << "a whole float is still a float";
        EXPECT_EQ(Store().GetString("float", "d"), "d");
        EXPECT_EQ(Store().GetInt("text", 9), 9) << "text is not parsed";
        EXPECT_EQ(Store().GetFloat("text", 2.5f), 2.5f);
        EXPECT_EQ(Store().GetInt("replaced", 9), 9);
        EXPECT_EQ(Store().GetString("replaced"), "now text");
        // Without an explicit default a missing key reads as 0, 0.0f or an empty string.
        EXPECT_EQ(Store().GetInt("missing"), 0);
        EXPECT_EQ(Store().GetFloat("missing"), 0.0f);
        EXPECT_EQ(Store().GetString("missing"), "");
        EXPECT_TRUE(Store().HasKey("int") && Store().HasKey("float") && Store().HasKey("text"));
        Reopen();
    }
}

TEST_P(SettingsTest, DeletedKeysStayDeleted) {
    Store().SetInt("a", 1);
    Store().SetInt("b", 2);
    Store().SetInt("c", 3);
    // Puts the three keys into the file, so the deletion below has to remove a stored row and not
    // just a buffered value.
    Reopen();

    Store().DeleteKey("b");
    // Deleting a key that does not exist is no error and must not disturb the save that follows.
    Store().DeleteKey("never set");
    Store().SetInt("d", 4);
    EXPECT_FALSE(Store().HasKey("b"));
    Reopen();
    EXPECT_TRUE(Store().HasKey("a"));
    EXPECT_FALSE(Store().HasKey("b"));
    EXPECT_EQ(Store().GetInt("b", -1), -1);
    EXPECT_EQ(Store().GetInt("c"), 3);
    EXPECT_EQ(Store().GetInt("d"), 4);

    // The clearing and the set after it go into the same save, so their order matters: applied the
    // other way round, "after" would be wiped as well.
    Store().DeleteAll();
    Store().SetString("after", "kept");
    Reopen();
    for (const char* key : {"a", "c", "d"})
        EXPECT_FALSE(Store().HasKey(key)) << key;
    EXPECT_EQ(Store().GetString("after"), "kept");
}

TEST(MemorySettings, SaveAlwaysSucceeds) {
    MemorySettings settings;
    settings.SetInt("k", 1);
    EXPECT_TRUE(settings.Save());
    EXPECT_EQ(settings.LastError(), "");
}

// SQLite's file change counter: the header field every committed write transaction increments.
uint32_t CommitCounter(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Zeroed first, so a missing or shorter file gives 0 for the bytes that were not read. The
    // counter is in bytes 24 to 27, hence 28 bytes in all.
    unsigned char header[28] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // The field is big-endian: bytes 0, 0, 1, 2 give 258. Counting commits this way suits the
    // rollback journal, since in WAL mode SQLite may leave the counter alone.
    return (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) | (uint32_t{header[26]} << 8) |
           header[27];
}

TEST(SqliteSettings, ChangesAreBufferedAndSavedInOneTransaction) {
    EngineTest::TempFolder folder;
    const auto file = folder / "settings.db";
    SqliteSettings writer(file);
    ASSERT_TRUE(writer.IsOpen()) << writer.LastError();
    // Saved up front to have a row to delete later and a counter value to start from.
    writer.SetInt("existing", 1);
    ASSERT_TRUE(writer.Save());
    const uint32_t before = CommitCounter(file);

    writer.SetInt("one", 1);
    writer.SetFloat("two", 2.0f);
    writer.SetString("three", "3");
    writer.DeleteKey("existing");
    // A second instance only knows what is in the file, so still finding the key there shows that
    // the deletion is held in memory.
    EXPECT_TRUE(SqliteSettings(file).HasKey("existing")) << "nothing is written before Save";
    EXPECT_TRUE(writer.HasUnsavedChanges());

    ASSERT_TRUE(writer.Save()) << writer.LastError();
    // Three sets and one deletion raise the counter by exactly one. One transaction per change
    // would have raised it by four.
    EXPECT_EQ(CommitCounter(file), before + 1);
    EXPECT_FALSE(writer.HasUnsavedChanges());
    EXPECT_TRUE(writer.Save()) << "nothing to save is a success";
    EXPECT_EQ(CommitCounter(file), before + 1) << "and writes nothing";
    SqliteSettings reader(file);
    EXPECT_EQ(reader.GetString("three"), "3");
    EXPECT_FALSE(reader.HasKey("existing"));
}

TEST(SqliteSettings, DestructorSavesPendingChanges) {
    EngineTest::TempFolder folder;
    // The temporary is destroyed at the end of this statement, so its destructor has saved and
    // closed the file before the next line opens it.
    SqliteSettings(folder / "settings.db").SetString("unsaved", "saved anyway");
    EXPECT_EQ(SqliteSettings(folder / "settings.db").GetString("unsaved"), "saved anyway");
}

TEST(SqliteSettings, FailedSaveKeepsEveryChangeForARetry) {
    EngineTest::TempFolder root;
    // A folder inside the temporary one, so it can be removed and made again while the outer
    // folder stays.
    const auto folder = root / "store";
    std::filesystem::create_directories(folder);
    SqliteSettings settings(folder / "settings.db");
    ASSERT_TRUE(settings.IsOpen()) << settings.LastError();
    settings.SetInt("saved before", 1);
    ASSERT_TRUE(settings.Save());

    settings.SetInt("pending", 2);
    settings.SetString("text", "x");
    // Takes the file away under the open store. On POSIX systems a deleted file stays usable
    // through an open handle, so Save must notice that its writes would reach no file at this
    // path.
    std::filesystem::remove_all(folder);
    // Two attempts, to show that a failure neither uses up the pending changes nor turns into a
    // success the second time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(settings.Save()) << "attempt " << attempt;
        EXPECT_NE(settings.LastError(), "");
        EXPECT_TRUE(settings.HasUnsavedChanges());
        EXPECT_EQ(settings.GetInt("pending"), 2) << "values stay visible";
    }

    // Only the folder comes back, not the file. Save has to create a new one and fill it with the
    // values saved earlier as well as the pending ones.
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(settings.Save()) << settings.LastError();
    // A successful save clears the message of the failures before it.
    EXPECT_EQ(settings.LastError(), "");
    SqliteSettings reopened(folder / "settings.db");
    EXPECT_EQ(reopened.GetInt("saved before"), 1) << "the recreated file gets every value";
    EXPECT_EQ(reopened.GetInt("pending"), 2);
    EXPECT_EQ(reopened.GetString("text"), "x");
}

TEST(SqliteSettings, DestructorReportsChangesItCannotSave) {
    EngineTest::TempFolder root;
    const auto folder = root / "store";
    std::filesystem::create_directories(folder);
    // Lives outside the block, so it still listens when the store is destroyed.
    EngineTest::LogCapture capture;
    {
        SqliteSettings settings(folder / "settings.db");
        settings.SetInt("pending", 1);
        // No Save is called after this, so the destructor at the end of the block is the one that
        // fails and has to report it.
        std::filesystem::remove_all(folder);
    }
    EXPECT_TRUE(capture.Contains(LogChannel::Error, "unsaved changes are lost"));
}

TEST(SqliteSettings, OpenFailuresAreReportedAndLeaveTheFileAlone) {
    EngineTest::TempFolder folder;
    std::filesystem::create_directories(folder / "a folder.db");
    // One path lies in a folder that does not exist, the other names a folder where the file
    // should be. Neither may be created or replaced to make the open succeed.
    const std::filesystem::path paths[] = {folder / "missing" / "settings.db", folder / "a folder.db"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        EngineTest::LogCapture capture;
        {
            SqliteSettings settings(path);
            EXPECT_FALSE(settings.IsOpen());
            EXPECT_NE(settings.LastError().find(path.string()), std::string::npos) << settings.LastError();
            settings.SetInt("k", 1);
            EXPECT_EQ(settings.GetInt("k"), 1) << "still usable in memory";
            EXPECT_FALSE(settings.Save());
            EXPECT_NE(settings.LastError(), "");
        }
        // Counted after the store is gone: the failed open, the failed Save and the destruction
        // add up to a single Error line, not one each.
        EXPECT_EQ(capture.Count(LogChannel::Error), 1u) << "the lost change is reported";
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a folder.db"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "a folder.db"));
}

TEST(SettingsCurrent, DefaultsToTheDataFolder) {
    EngineTest::TempFolder folder;
    // With no store installed, the next call to Current() makes the default one. The old store is
    // kept to be put back at the end, since the setting is shared by all tests in the process.
    const auto previous = Settings::SetCurrent(nullptr);
    // Has to be set before the first Current(), which takes its folder from here.
    Engine::Device::SetPersistentDataPath(folder.Path());
    Settings::Current().SetInt("k", 3);
    // The pointer form of dynamic_cast gives null for another type, so this tells which backend
    // was chosen.
    EXPECT_NE(dynamic_cast<SqliteSettings*>(&Settings::Current()), nullptr);
    EXPECT_TRUE(Settings::Current().Save()) << Settings::Current().LastError();
    EXPECT_EQ(SqliteSettings(folder / "settings.db").GetInt("k"), 3);

    auto mine = std::make_shared<MemorySettings>();
    Settings::SetCurrent(mine);
    EXPECT_EQ(&Settings::Current(), mine.get());
    Settings::SetCurrent(previous);
    Engine::Device::SetPersistentDataPath({});
}

TEST(SettingsCurrent, AnUnusableDataFolderGivesAStoreThatSaysSoUntilItIsUsable) {
    EngineTest::TempFolder folder;
    // A regular file where a folder is needed: no data folder can be created beneath it, whatever
    // rights the process has.
    std::ofstream(folder / "in the way") << "x";
    const auto dataFolder = folder / "in the way" / "data";
    const auto previous = Settings::SetCurrent(nullptr);
    Engine::Device::SetPersistentDataPath(dataFolder);
    {
        // Starts before the first Current(), because creating the default store is what logs the
        // error.
        EngineTest::LogCapture capture;
        Settings::Current().SetInt("k", 3);
        EXPECT_TRUE(capture.Contains(LogChannel::Error, (dataFolder / "settings.db").string()));
    }
    EXPECT_FALSE(Settings::Current().Save()) << "a store that cannot persist never says saved";
    EXPECT_NE(Settings::Current().LastError().find((dataFolder / "settings.db").string()), std::string::npos)
        << Settings::Current().LastError();
    EXPECT_EQ(Settings::Current().GetInt("k"), 3);

    // Clears the obstacle and creates the folder. The store that failed to open is still the
    // current one, and its next Save must open the file and write the value it kept.
    std::filesystem::remove(folder / "in the way");
    std::filesystem::create_directories(dataFolder);
    EXPECT_TRUE(Settings::Current().Save()) << Settings::Current().LastError();
    Settings::SetCurrent(previous);
    EXPECT_EQ(SqliteSettings(dataFolder / "settings.db").GetInt("k"), 3);
    Engine::Device::SetPersistentDataPath({});
}

TEST(SettingsShutdown, ChangesLostAtExitAreReportedWhateverOrderTheStaticsWereMadeIn) {
    EngineTest::TempFolder folder;
    // What happens while statics are destroyed can only be seen from outside, so the scenario's
    // exit status and error output are examined after it has ended.
    const auto result =
        EngineTest::RunScenario("unsaved-settings-at-exit", {folder.Path().string()}, folder.Path());
    EXPECT_TRUE(result.ExitedCleanly()) << "status " << result.status << "\n" << result.errors;
    EXPECT_NE(result.errors.find("unsaved changes are lost"), std::string::npos) << result.errors;
}

TEST(SettingsShutdown, QuittingTheApplicationSavesAndClosesTheDefaultStore) {
    EngineTest::TempFolder folder;
    const auto previous = Settings::SetCurrent(nullptr);
    Engine::Device::SetPersistentDataPath(folder.Path());
    // Left unsaved on purpose, so the value can reach the file only through the quit.
    Settings::Current().SetInt("k", 3);
    {
        Engine::ScopedApplication app;
        app->Quit();
    }
    {
        SqliteSettings reader(folder / "settings.db");
        EXPECT_EQ(reader.GetInt("k"), 3) << "saved at the quit";
        // A store still open on the file would make this one read-only, so being writable proves
        // that the default store was closed and not just saved.
        EXPECT_TRUE(reader.IsWritable()) << "and closed: " << reader.LastError();
    }

    // The second half installs a store explicitly. Quitting may drop the default store it created
    // itself, but not this one, which the address comparison below confirms.
    auto installed = std::make_shared<MemorySettings>();
    Settings::SetCurrent(installed);
    {
        Engine::ScopedApplication app;
        app->Quit();
    }
    EXPECT_EQ(&Settings::Current(), installed.get()) << "a store someone installed stays installed";
    Settings::SetCurrent(previous);
    Engine::Device::SetPersistentDataPath({});
}

}  // namespace
