// The SQLite store when its file is not a healthy file of its own: damaged, read-only, unreadable,
// locked by another connection, shared with another instance, or holding rows it cannot read. Faults
// that root never meets on a real disk come from the FaultyVfs.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "FaultyVfs.h"
#include "engine/settings/SqliteSettings.h"

namespace {

using Engine::LogChannel;
using Engine::SqliteSettings;

// Another connection on the settings file, as a tool or an older client would open it.
class RawConnection {
public:
    explicit RawConnection(const std::filesystem::path& file) {
        // SQLite normally hands back a handle even when opening fails, which is why the message
        // can be read from it and the destructor still closes it.
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
    }
    // Closing rolls back a transaction left open, and closing a null handle does nothing.
    ~RawConnection() { sqlite3_close(db); }
    // A copy would close the same handle twice.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
        }
        // The message is allocated by SQLite and must go back through its own free function, which
        // accepts null.
        sqlite3_free(error);
    }
    // Keys in the settings table, in key order.
    std::vector<std::string> Keys() {
        std::vector<std::string> keys;
        sqlite3_stmt* select = nullptr;
        // If the statement cannot be prepared, select stays null, the loop is skipped and the
        // result is empty, so the caller's comparison of keys fails.
        sqlite3_prepare_v2(db, "SELECT key FROM settings ORDER BY key", -1, &select, nullptr);
        while (select && sqlite3_step(select) == SQLITE_ROW)
            keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
        sqlite3_finalize(select);
        return keys;
    }

private:
    sqlite3* db = nullptr;
};

// Reads the raw bytes, so two calls can show that a file was not touched. A file that cannot be
// opened gives an empty string.
std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes a store file holding `keys` = 1 each.
void MakeStore(const std::filesystem::path& file, const std::vector<std::string>& keys) {
    // The store is closed on return, so the test that follows can open the file as its first
    // instance.
    SqliteSettings settings(file);
    for (const auto& key : keys)
        settings.SetInt(key, 1);
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_TRUE(settings.Save()) << settings.LastError();
}

class SettingsStoreTest : public testing::Test {
protected:
    // Only stores opened with these options meet the faults and count their busy waits.
    // RawConnection and stores made without options use the default VFS, so they can prepare and
    // inspect the file while it is faulty for the store under test.
    SqliteSettings::Options OnFaultyVfs() const {
        SqliteSettings::Options options;
        options.vfs = EngineTest::FaultyVfs::Name;
        return options;
    }

    // Declared before the file path because that is built from it. Stores local to a test body are
    // destroyed before these members, so they close while the VFS and the folder still exist.
    EngineTest::TempFolder folder;
    std::filesystem::path file = folder / "settings.db";
    EngineTest::FaultyVfs vfs;
};

TEST_F(SettingsStoreTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*damage)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"not a database", [](const std::filesystem::path& f) { std::ofstream(f) << "somebody's notes"; }},
        {"damaged pages",
         [](const std::filesystem::path& f) {
             MakeStore(f, {"a", "b"});
             std::string bytes = Contents(f);
             // The first 4096 bytes stay as they were, including the header by which SQLite knows
             // its files, so the file still looks like a database and the damage lies in what
             // follows.
             for (size_t i = 4096; i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>(0xA5);
             std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTest::TempFolder root;
        const auto damaged = root / "settings.db";
        c.damage(damaged);
        const std::string before = Contents(damaged);
        // Starts after the damage is done, so nothing logged by MakeStore is counted.
        EngineTest::LogCapture capture;
        {
            // The inner scope ends this instance before the file is opened again below, so the
            // value read there must come from the disk.
            SqliteSettings settings(damaged);
            EXPECT_TRUE(settings.IsOpen()) << settings.LastError();
            settings.SetInt("fresh", 5);
            EXPECT_TRUE(settings.Save()) << settings.LastError();
        }
        EXPECT_EQ(SqliteSettings(damaged).GetInt("fresh"), 5);
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(root.Path())) {
            // Matches by prefix, so the test does not depend on what the store appends to the
            // name.
            if (entry.path().filename().string().starts_with("settings.db.damaged"))
                aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u) << "the damaged file is kept";
        EXPECT_EQ(Contents(aside[0]), before);
        // The count also covers the reopening above, so the replacement file must open without a
        // warning of its own.
        ASSERT_EQ(capture.Count(LogChannel::Warning), 1u);
        const std::string& warning = capture.lines[0].second;
        EXPECT_NE(warning.find(damaged.string()), std::string::npos) << warning;
        EXPECT_NE(warning.find(aside[0].string()), std::string::npos) << warning;
    }
}

TEST_F(SettingsStoreTest, AReadOnlyFileIsReadAndSavesFailUntilItIsWritable) {
    MakeStore(file, {"stored"});
    // Set before the store opens, so it has to cope with the fault from the start.
    vfs.MakeReadOnly(file);
    SqliteSettings settings(file, OnFaultyVfs());
    EXPECT_TRUE(settings.IsOpen()) << settings.LastError();
    EXPECT_EQ(settings.GetInt("stored"), 1) << "a read-only file is still read";

    settings.SetInt("new", 2);
    EXPECT_FALSE(settings.Save());
    EXPECT_NE(settings.LastError().find("read-only"), std::string::npos) << settings.LastError();
    EXPECT_NE(settings.LastError().find(file.string()), std::string::npos) << settings.LastError();
    // A failed save drops nothing: the new value stays readable in memory and pending.
    EXPECT_EQ(settings.GetInt("new"), 2);

    vfs.Heal(file);
    // No value is set again after healing; the save writes the change left over from the failed
    // one.
    EXPECT_TRUE(settings.Save()) << settings.LastError();
    RawConnection check(file);
    EXPECT_EQ(check.Keys(), (std::vector<std::string>{"new", "stored"}));
}

TEST_F(SettingsStoreTest, AnUnreadableFileIsLeftAloneAndOpenedByALaterSave) {
    MakeStore(file, {"stored"});
    // Taken before the fault is set, for the comparison that shows the file was left as it was.
    const std::string before = Contents(file);
    vfs.MakeUnreadable(file);
    SqliteSettings settings(file, OnFaultyVfs());
    EXPECT_FALSE(settings.IsOpen());
    EXPECT_NE(settings.LastError().find(file.string()), std::string::npos) << settings.LastError();
    settings.SetInt("new", 2);
    EXPECT_FALSE(settings.Save());
    EXPECT_NE(settings.LastError(), "");
    EXPECT_EQ(Contents(file), before) << "neither replaced nor moved aside";

    vfs.Heal(file);
    // The same instance opens the file within Save. It then has to join the value stored in the
    // file with the one set while it was closed, so both keys are expected below.
    EXPECT_TRUE(settings.Save()) << settings.LastError();
    EXPECT_TRUE(settings.IsOpen());
    EXPECT_EQ(settings.GetInt("stored"), 1) << "the file's values are read once it opens";
    RawConnection check(file);
    EXPECT_EQ(check.Keys(), (std::vector<std::string>{"new", "stored"}));
}

TEST_F(SettingsStoreTest, ALockHeldWhileOpeningIsRetriedByTheNextSave) {
    MakeStore(file, {"stored"});
    RawConnection other(file);
    // An exclusive transaction shuts out readers as well as writers in this journal mode, so the
    // store cannot even load its values.
    other.Exec("BEGIN EXCLUSIVE");
    SqliteSettings settings(file, OnFaultyVfs());
    EXPECT_GT(vfs.BusyWaits(), 0) << "the open waits for the lock";
    EXPECT_FALSE(settings.IsOpen());
    EXPECT_NE(settings.LastError().find("locked"), std::string::npos) << settings.LastError();
    settings.SetInt("new", 2);
    EXPECT_FALSE(settings.Save()) << "still locked";

    // The transaction changed nothing; committing it only releases the lock.
    other.Exec("COMMIT");
    EXPECT_TRUE(settings.Save()) << settings.LastError();
    EXPECT_EQ(settings.GetInt("stored"), 1);
    EXPECT_EQ(other.Keys(), (std::vector<std::string>{"new", "stored"}));
}

TEST_F(SettingsStoreTest, SaveWaitsForAReaderToFinish) {
    MakeStore(file, {"stored"});
    SqliteSettings settings(file, OnFaultyVfs());
    RawConnection reader(file);
    // BEGIN alone takes no lock. The SELECT in Keys takes the read lock, and the open transaction
    // keeps it after the statement is finalized.
    reader.Exec("BEGIN");
    EXPECT_EQ(reader.Keys().size(), 1u);  // holds a read lock until COMMIT
    // The reader finishes only from within a wait, so the save can succeed only by waiting and
    // then trying again.
    vfs.OnBusyWait([&reader] { reader.Exec("COMMIT"); });
    settings.SetInt("new", 2);
    EXPECT_TRUE(settings.Save()) << settings.LastError();
    EXPECT_GT(vfs.BusyWaits(), 0);
}

TEST_F(SettingsStoreTest, ARetryWritesOnlyItsOwnChanges) {
    MakeStore(file, {"stored"});
    SqliteSettings settings(file, OnFaultyVfs());
    RawConnection other(file);
    settings.SetInt("mine", 1);
    // A pending deletion has to survive the failed save just like a pending value.
    settings.DeleteKey("stored");
    other.Exec("BEGIN EXCLUSIVE");
    ASSERT_FALSE(settings.Save());
    EXPECT_NE(settings.LastError().find("database is locked"), std::string::npos) << settings.LastError();
    // This is SQLite's text for a successful result, so finding it would mean the message was read
    // after the real error had been cleared.
    EXPECT_EQ(settings.LastError().find("not an error"), std::string::npos) << settings.LastError();
    // Written after the failed save and under the exclusive lock, so the store has not seen this
    // row when it tries again.
    other.Exec("INSERT INTO settings (key, kind, value) VALUES ('theirs', 0, 7)");
    other.Exec("COMMIT");

    ASSERT_TRUE(settings.Save()) << settings.LastError();
    // A retry that rewrote the whole table from memory would lose "theirs" or bring back "stored".
    EXPECT_EQ(other.Keys(), (std::vector<std::string>{"mine", "theirs"}));
    EXPECT_EQ(settings.GetInt("theirs"), 7) << "what another writer saved becomes visible";
}

TEST_F(SettingsStoreTest, ASecondInstanceWarnsAndItsSavesWaitForTheFirstToGo) {
    // The first instance uses the default VFS, so the waits counted later belong to the other
    // instances.
    auto first = std::make_unique<SqliteSettings>(file);
    first->SetInt("first", 1);
    ASSERT_TRUE(first->Save());

    EngineTest::LogCapture log;
    auto second = std::make_unique<SqliteSettings>(file, OnFaultyVfs());
    EXPECT_TRUE(second->IsOpen());
    // The second instance opens and reads normally; it only lacks the right to write, which the
    // first holds for as long as it lives.
    EXPECT_FALSE(second->IsWritable());
    EXPECT_TRUE(log.Contains(LogChannel::Warning, "will not be saved while that instance runs"));
    EXPECT_EQ(second->GetInt("first"), 1);
    second->SetInt("second", 2);
    EXPECT_FALSE(second->Save()) << "the wait is bounded";
    const int waits = vfs.BusyWaits();
    EXPECT_GT(waits, 0);
    EXPECT_NE(second->LastError().find("in use"), std::string::npos) << second->LastError();
    first->SetInt("first again", 3);
    EXPECT_TRUE(first->Save()) << "the first instance keeps writing";
    EXPECT_FALSE(second->Save());
    // The count must not move: one full wait was spent above, and repeating it on each save would
    // stall the caller every time.
    EXPECT_EQ(vfs.BusyWaits(), waits) << "after a wait ran out, saves only try";

    // The first goes while a third waits: the third's save goes through and merges.
    vfs.OnBusyWait([&first] { first.reset(); });
    auto third = std::make_unique<SqliteSettings>(file, OnFaultyVfs());
    third->SetInt("third", 4);
    // Succeeds only because the callback destroys the first instance during the wait, which frees
    // the writer's place.
    EXPECT_TRUE(third->Save()) << third->LastError();
    EXPECT_EQ(third->GetInt("first again"), 3);
    // The third goes while the second's destructor waits once more.
    vfs.OnBusyWait([&third] { third.reset(); });
    // Destroying the store makes a last attempt to save, and "second" has been pending since the
    // early failures.
    second.reset();
    // Null shows that the callback ran, so the destructor did wait.
    EXPECT_EQ(third, nullptr);
    // Opened after the other instances are gone, so these values come from the file: each writer's
    // change was merged and none overwrote another's.
    SqliteSettings reader(file);
    EXPECT_EQ(reader.GetInt("first again"), 3);
    EXPECT_EQ(reader.GetInt("second"), 2);
    EXPECT_EQ(reader.GetInt("third"), 4);
}

// Two client processes on one data folder, the second started while the first runs.
TEST_F(SettingsStoreTest, ASecondProcessWarnsAndItsSaveWaitsForTheFirstToEnd) {
    auto first = std::make_unique<SqliteSettings>(file);
    first->SetInt("first", 1);
    ASSERT_TRUE(first->Save());
    EngineTest::ScenarioProcess second("second-settings-writer", {folder.Path().string()}, folder.Path());
    // Waiting for this line makes the two processes overlap: the first instance is still alive
    // when the child reports.
    const auto said = second.ReadLine();
    EXPECT_EQ(said, "saving") << second.Wait().errors;
    // Left unsaved on purpose, so that only the destructor of the first instance can write it.
    first->SetInt("first at exit", 3);
    first.reset();  // saves, and ends the first instance
    // Taken before the file is read, so the child has finished writing by then.
    const auto result = second.Wait();
    EXPECT_TRUE(result.ExitedCleanly()) << "status " << result.status << ": " << result.errors;
    SqliteSettings reader(file);
    EXPECT_EQ(reader.GetInt("first"), 1);
    EXPECT_EQ(reader.GetInt("first at exit"), 3);
    EXPECT_EQ(reader.GetInt("second"), 2);
}

TEST_F(SettingsStoreTest, RowsItCannotReadAreKeptUnlessTheirKeyIsWritten) {
    MakeStore(file, {"stored"});
    {
        // The scope closes this connection before the store opens the file.
        RawConnection other(file);
        other.Exec(
            "INSERT INTO settings (key, kind, value) VALUES ('future', 9, 'x'), ('future kept', 9, 'x'),"
            "('huge', 1, 1e300), ('tiny', 1, -1e300), ('wide', 0, 5000000000)");
    }
    EngineTest::LogCapture capture;
    SqliteSettings settings(file);
    // One warning for each inserted row: two of unknown kind 9, two REALs beyond the float limit
    // of about 3.4e38, and 5000000000, which is above 2147483647. The row "stored" gives none.
    EXPECT_EQ(capture.Count(LogChannel::Warning), 5u);
    EXPECT_EQ(settings.GetFloat("huge", 7.0f), 7.0f) << "a REAL outside float range is not a float";
    EXPECT_EQ(settings.GetFloat("tiny", 7.0f), 7.0f);
    EXPECT_EQ(settings.GetInt("wide", 7), 7) << "an integer outside 32 bits is not an int";
    EXPECT_FALSE(settings.HasKey("future"));

    // The key is reported as absent, yet deleting it must still remove its row from the file.
    settings.DeleteKey("future");
    // Replaces an unreadable row with one of another kind.
    settings.SetInt("huge", 1);
    settings.SetInt("new", 1);
    ASSERT_TRUE(settings.Save()) << settings.LastError();
    RawConnection check(file);
    // Only "future" is gone. The rows that could not be read and were not written to survive the
    // save.
    EXPECT_EQ(check.Keys(),
              (std::vector<std::string>{"future kept", "huge", "new", "stored", "tiny", "wide"}));
}

TEST_F(SettingsStoreTest, AValueTooLargeIsNamedAndDoesNotBlockTheOthers) {
    SqliteSettings::Options options;
    // The string below has 5000 bytes, five times this limit, while the integers fit easily.
    options.maxValueBytes = 1000;
    SqliteSettings settings(file, options);
    settings.SetString("big", std::string(5000, 'x'));
    settings.SetInt("small", 1);
    // False means that something is still pending, not that nothing was written: the small value
    // is in the file afterwards.
    EXPECT_FALSE(settings.Save());
    EXPECT_NE(settings.LastError().find("'big'"), std::string::npos) << settings.LastError();
    EXPECT_EQ(SqliteSettings(file).GetInt("small"), 1) << "the other changes are saved";

    settings.SetInt("later", 2);
    EXPECT_FALSE(settings.Save()) << "the large value is still pending";
    EXPECT_EQ(SqliteSettings(file).GetInt("later"), 2);

    // Replaces the pending large value, so nothing is left that the limit refuses and the save
    // reports success again.
    settings.SetString("big", "short now");
    EXPECT_TRUE(settings.Save()) << settings.LastError();
    EXPECT_EQ(SqliteSettings(file).GetString("big"), "short now");
}

// What the table holds, read by another connection: key to (kind, value as text).
std::map<std::string, std::pair<int, std::string>> TableOf(const std::filesystem::path& file) {
    std::map<std::string, std::pair<int, std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* select = nullptr;
    // The cast lets integers, floats and strings be read the same way; a NULL value becomes an
    // empty string below.
    sqlite3_prepare_v2(db, "SELECT key, kind, CAST(value AS TEXT) FROM settings", -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
        rows[reinterpret_cast<const char*>(sqlite3_column_text(select, 0))] = {sqlite3_column_int(select, 1),
                                                                               value ? value : ""};
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

TEST_F(SettingsStoreTest, RandomChangesSavesFailuresAndReopensAgreeWithAModel) {
    // The fixed seed repeats the same sequence of steps in every run.
    std::mt19937 random(20261223);
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Mirrors what the store should answer from memory, unsaved changes included, so it has to
    // agree after failed saves too. It matches the file only after a successful save.
    std::map<std::string, Engine::SettingValue> model;
    auto settings = std::make_unique<SqliteSettings>(file, OnFaultyVfs());
    RawConnection other(file);
    // Another instance holding the writer lock, now and then; it writes nothing itself.
    std::unique_ptr<SqliteSettings> rival;
    const auto dropRival = [&] {
        // Cleared first, because the callback may hold a reference to rival and must not fire once
        // this is done.
        vfs.OnBusyWait(nullptr);
        rival.reset();
    };
    const auto check = [&](const char* after) {
        for (int k = 0; k < 6; ++k) {
            const std::string key = "key" + std::to_string(k);
            const auto it = model.find(key);
            EXPECT_EQ(settings->HasKey(key), it != model.end()) << after << " " << key;
            if (it == model.end()) continue;
            // The model's values never equal these defaults, so a default read means another kind.
            Engine::SettingValue seen = settings->GetInt(key, -1);
            // A getter asked for the wrong kind returns its default. Stored integers are 0 to 999,
            // floats 0 to 124.875 and strings hold only lower-case letters, so -1 and "?" cannot
            // be real values.
            if (settings->GetFloat(key, -1) != -1) seen = settings->GetFloat(key);
            if (settings->GetString(key, "?") != "?") seen = settings->GetString(key);
            // Compares the kind as well as the value, so an integer 5 does not match a float 5.
            EXPECT_EQ(seen, it->second) << after << " " << key;
        }
    };
    for (int step = 0; step < 400; ++step) {
        const std::string key = "key" + std::to_string(pick(6));
        const int action = pick(11);
        // Actions 0 to 5 change only memory and may run beside a rival. From 6 on the file is
        // used, and a leftover rival would make the expected saves fail.
        if (action >= 6) dropRival();
        switch (action) {
            case 0:
            case 1:
                settings->SetInt(key, pick(1000));
                // The model takes the value as read back at once; the checks then show whether it
                // survives later steps.
                model[key] = settings->GetInt(key);
                break;
            case 2:
                // Eighths are exact in binary, so the comparison needs no tolerance.
                settings->SetFloat(key, static_cast<float>(pick(1000)) / 8);
                model[key] = settings->GetFloat(key);
                break;
            case 3:
                // Lengths run from 0 to 39, so empty strings are stored as well.
                settings->SetString(
                    key, std::string(static_cast<size_t>(pick(40)), 'a' + static_cast<char>(pick(26))));
                model[key] = settings->GetString(key);
                break;
            case 4:
                settings->DeleteKey(key);
                model.erase(key);
                break;
            case 5:
                // Clearing everything is kept rare, or the model would seldom hold much.
                if (pick(8) == 0) {
                    settings->DeleteAll();
                    model.clear();
                }
                break;
            case 6: {  // another connection holds the file
                // Read before the save, which must succeed under the lock if there is nothing to
                // write and fail otherwise.
                const bool changed = settings->HasUnsavedChanges();
                other.Exec("BEGIN EXCLUSIVE");
                EXPECT_EQ(settings->Save(), !changed) << "step " << step << ": only nothing to save succeeds";
                other.Exec("COMMIT");
                check("a failed save");
                break;
            }
            case 7:
            case 8: {
                // No rival and no lock remain at this point, so the save has to succeed, and
                // afterwards the table must match the model in size, keys and kinds.
                ASSERT_TRUE(settings->Save()) << settings->LastError();
                const auto table = TableOf(file);
                EXPECT_EQ(table.size(), model.size()) << "step " << step;
                for (const auto& [name, value] : model) {
                    const auto row = table.find(name);
                    ASSERT_NE(row, table.end()) << name;
                    // The kind column must equal the index of the alternative held by the model's
                    // value.
                    EXPECT_EQ(row->second.first, static_cast<int>(value.index())) << name;
                }
                break;
            }
            case 9:
                // The old instance has to go before the new one is made, or the new one would
                // start beside a writer. Its destructor saves what is pending, so the check
                // expects unsaved changes too.
                settings.reset();
                settings = std::make_unique<SqliteSettings>(file, OnFaultyVfs());
                check("a reopen");
                break;
            case 10: {  // a start beside a writer, which may end while a save waits for it
                // Ending the current store first lets the rival become the writer and the store
                // made after it the second instance.
                settings.reset();
                rival = std::make_unique<SqliteSettings>(file);
                settings = std::make_unique<SqliteSettings>(file, OnFaultyVfs());
                EXPECT_FALSE(settings->IsWritable()) << "step " << step;
                check("a start beside a writer");
                const bool rivalEnds = pick(2) == 0;
                if (rivalEnds) vfs.OnBusyWait([&rival] { rival.reset(); });
                settings->SetInt(key, pick(1000));
                model[key] = settings->GetInt(key);
                // The save goes through only if the callback ends the rival during the wait.
                // Otherwise the change stays pending, and the rival lives on until a later action
                // drops it.
                EXPECT_EQ(settings->Save(), rivalEnds) << "step " << step << ": " << settings->LastError();
                EXPECT_EQ(rival == nullptr, rivalEnds);
                break;
            }
        }
        check("a change");
    }
    // The callback refers to a local of this test while the VFS outlives it, so it is cleared
    // here. Dropping the rival also lets the store's destructor save.
    dropRival();
}

}  // namespace
