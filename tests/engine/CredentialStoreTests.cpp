// The credential store on real files: secrets kept across reopening, never in the clear on disk or in
// the log, refused (and kept aside) when the file or its key cannot be trusted, the key folder's
// permissions, two instances on one file, and the move of an old plain-settings password.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "FaultyVfs.h"
#include "engine/device/Device.h"
#include "engine/settings/CredentialMigration.h"
#include "engine/settings/CredentialStore.h"
#include "engine/settings/SqliteSettings.h"

namespace {

using Engine::CredentialFault;
using Engine::CredentialStore;
using Engine::LogChannel;
using Engine::SecretMove;
using Engine::SqliteSettings;

// Reads the bytes as they are. A file that cannot be opened gives an empty string, so tests that
// care whether a file exists ask for that separately.
std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the file in place, so an existing file keeps its owner and mode. The temporary stream
// closes at the end of the statement, and the bytes can be read back at once.
void Overwrite(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns just the permission bits, without the file type. stat follows symbolic links, and after
// a failed call the result is 0 beside the reported failure.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// A secrets file in "data/" with its key folder in "config/tessel/" of a temporary folder.
class CredentialStoreTest : public testing::Test {
public:
    // Makes the data folder but not the key folder: the store creates that one itself when it
    // first saves, which the tests of modes and of an untouched configuration folder depend on.
    CredentialStoreTest() { std::filesystem::create_directories(data); }

    [[nodiscard]] CredentialStore::Options Options() const {
        CredentialStore::Options options;
        options.keyFolder = keys;
        // Waiting for no time makes a Save against a held lock fail at once instead of slowing the
        // tests.
        options.lockTimeoutMs = 0;
        return options;
    }
    // Opens a second view of the same file and key folder. Destroying a store saves it, so tests
    // reset the old one before opening the next where they want to see what reached the disk.
    [[nodiscard]] std::unique_ptr<CredentialStore> Open() const {
        return std::make_unique<CredentialStore>(file, Options());
    }
    // Starts a case afresh: no key, no store file, an empty data folder.
    void Fresh() const {
        // Removing whole folders also takes away the lock file and files kept aside, so the next
        // case gets the first aside name again.
        std::filesystem::remove_all(folder / "config");
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
    }
    // Makes a store file holding `secrets`.
    void MakeStore(const std::map<std::string, std::string>& secrets) const {
        CredentialStore store(file, Options());
        for (const auto& [name, secret] : secrets)
            store.Set(name, secret);
        // A failed ASSERT leaves this helper but not the test that called it; that test goes on
        // and reports its own failures too.
        ASSERT_TRUE(store.Save()) << store.LastError();
    }
    [[nodiscard]] std::filesystem::path KeyFile() const { return keys / CredentialStore::KeyFileName; }
    // The name of the first file kept aside. It fits as long as no earlier one is there, so a loop
    // over damages calls Fresh before each case.
    [[nodiscard]] std::filesystem::path Aside(const std::filesystem::path& path) const {
        return path.string() + ".damaged-1";
    }

    // The order of these members matters: each path is built from those above it, and the
    // temporary folder, declared first, is destroyed last.
    EngineTest::TempFolder folder;
    std::filesystem::path data = folder / "data";
    std::filesystem::path keys = folder.Path() / "config" / "tessel";
    std::filesystem::path file = data / "credentials.dat";
};

TEST_F(CredentialStoreTest, SecretsSurviveReopeningInOwnerOnlyFiles) {
    // The length is given because the text holds a zero byte, where a plain C string would end: a,
    // 0, b and 0xff make 4 bytes.
    const std::string binary("a\0b\xff", 4);
    MakeStore({{"PersimitionPassword", "p4ss"}, {"token", binary}, {"empty", ""}});
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    // The key folder is closed to others as well, not just the file in it.
    EXPECT_EQ(ModeOf(keys), 0700u);

    auto store = Open();
    EXPECT_EQ(store->LastFault(), CredentialFault::None) << store->LastError();
    EXPECT_EQ(store->Get("PersimitionPassword"), "p4ss");
    EXPECT_EQ(store->Get("token"), binary);
    // An empty secret is still a stored one: Get returns an empty string for it but nullopt for a
    // name that was not stored.
    EXPECT_EQ(store->Get("empty"), "");
    EXPECT_EQ(store->Get("missing"), std::nullopt);

    store->Set("PersimitionPassword", "changed");
    store->Delete("token");
    EXPECT_TRUE(store->HasUnsavedChanges());
    ASSERT_TRUE(store->Save()) << store->LastError();
    // The old instance is gone before the next opens, so the values below come from the file and
    // not from memory.
    store.reset();

    store = Open();
    EXPECT_EQ(store->Get("PersimitionPassword"), "changed");
    EXPECT_FALSE(store->Has("token"));
    EXPECT_TRUE(store->Has("empty"));
    // Nothing but the secrets file, its lock and the key is left behind (no temporary files).
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"credentials.dat", "credentials.dat-lock"}));
}

// Opening, asking, and saving without a change must not create a key. Deleting an unknown name
// counts as no change either, since the folder is still absent after the second Save.
TEST_F(CredentialStoreTest, AStoreThatNeverSavesLeavesTheConfigurationFolderAlone) {
    auto store = Open();
    EXPECT_EQ(store->LastFault(), CredentialFault::None);
    EXPECT_FALSE(store->Has("anything"));
    EXPECT_TRUE(store->Save());
    store->Delete("never stored");
    EXPECT_TRUE(store->Save());
    // The destructor saves too, so it has to run before the folder is looked for.
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / "config"));
}

TEST_F(CredentialStoreTest, NoSecretInTheClearOnDiskOrInTheLog) {
    const std::string secret = "correct-horse-battery-staple";
    // Starts before the first store is made, so that lines logged while the key and file are
    // created are searched as well.
    EngineTest::LogCapture log;
    MakeStore({{"PersimitionPassword", secret}});
    const std::string first = Contents(file);
    EXPECT_EQ(first.find(secret), std::string::npos);
    EXPECT_EQ(first.find("PersimitionPassword"), std::string::npos) << "names are enciphered too";
    EXPECT_EQ(Contents(KeyFile()).find(secret), std::string::npos);

    // The same content written again differs: a fresh nonce each time.
    {
        auto store = Open();
        // Setting the value it already has still makes Save write the file, or the contents could
        // not differ below.
        store->Set("PersimitionPassword", secret);
        ASSERT_TRUE(store->Save());
    }
    EXPECT_NE(Contents(file), first);
    // Equal contents give files of equal length, so the difference is in the bytes and not in an
    // added record.
    EXPECT_EQ(Contents(file).size(), first.size());

    // Failures and refusals that mention the name never carry the value.
    Overwrite(file, Contents(file).substr(0, 40));
    {
        // Opening the file cut to 40 bytes brings the refusal into the log, and removing the
        // folder makes Save fail while the secret is still held in memory.
        auto store = Open();
        store->Set("PersimitionPassword", secret);
        std::filesystem::remove_all(data);
        EXPECT_FALSE(store->Save());
        EXPECT_EQ(store->LastError().find(secret), std::string::npos);
    }
    // Without this the loop below could pass by checking no line at all.
    ASSERT_FALSE(log.lines.empty());
    for (const auto& [channel, text] : log.lines)
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// Each damage is refused: nothing of the file is read, the original is kept aside byte for byte with
// a warning, and the store starts empty and saves again.
TEST_F(CredentialStoreTest, UntrustworthyFilesAreRefusedAndKeptAside) {
    struct Case {
        const char* name;
        std::function<void(CredentialStoreTest&)> damage;
        CredentialFault fault;
        // True where the key file itself is at fault and is moved aside along with the secrets
        // file.
        bool keyAside = false;
    };
    // Counts from the end, with 1 as the last byte, and flips its lowest bit, so the byte is sure
    // to change. The inner function captures fromEnd by value because it runs after this call has
    // returned.
    auto flipByte = [](size_t fromEnd) {
        return [fromEnd](CredentialStoreTest& t) {
            std::string bytes = Contents(t.file);
            bytes[bytes.size() - fromEnd] ^= 0x01;
            Overwrite(t.file, bytes);
        };
    };
    // The fault tells which file is to blame. A damaged secrets file is Tampered; a key of the
    // right length, 32 bytes, that is not the one used gives WrongKey; a key file of 5 bytes
    // cannot be a key and counts as KeyMissing.
    const std::vector<Case> cases{
        {"a flipped bit in the cipher text", flipByte(20), CredentialFault::Tampered},
        {"a flipped bit in the tag", flipByte(1), CredentialFault::Tampered},
        {"a flipped bit in the nonce",
         [](CredentialStoreTest& t) {
             std::string bytes = Contents(t.file);
             // Counted from the front, where the length of the stored secrets does not shift it.
             bytes[18] ^= 0x01;
             Overwrite(t.file, bytes);
         },
         CredentialFault::Tampered},
        {"a truncated file",
         [](CredentialStoreTest& t) { Overwrite(t.file, Contents(t.file).substr(0, 30)); },
         CredentialFault::Tampered},
        {"a file of another kind", [](CredentialStoreTest& t) { Overwrite(t.file, "{\"password\":\"x\"}"); },
         CredentialFault::Tampered},
        {"a key file replaced by another key",
         [](CredentialStoreTest& t) { Overwrite(t.KeyFile(), std::string(32, 'k')); },
         CredentialFault::WrongKey},
        {"a malformed key file", [](CredentialStoreTest& t) { Overwrite(t.KeyFile(), "short"); },
         CredentialFault::KeyMissing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        MakeStore({{"PersimitionPassword", "p4ss"}});
        // The key is copied before the damage and both files again after it: the first shows
        // whether the key was kept, the others what must be found aside.
        const std::string key = Contents(KeyFile());
        c.damage(*this);
        const std::string damaged = Contents(file);
        const std::string damagedKey = Contents(KeyFile());

        EngineTest::LogCapture log;
        auto store = Open();
        EXPECT_EQ(store->LastFault(), c.fault) << store->LastError();
        EXPECT_NE(store->LastError().find("refused"), std::string::npos) << store->LastError();
        EXPECT_TRUE(log.Contains(LogChannel::Warning, Aside(file).string()));
        EXPECT_FALSE(store->Has("PersimitionPassword"));
        // The refused file is moved and not copied, which leaves its place free for the Save
        // below.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(Contents(Aside(file)), damaged);
        if (c.keyAside) {
            EXPECT_EQ(Contents(Aside(KeyFile())), damagedKey);
        }

        store->Set("PersimitionPassword", "new");
        ASSERT_TRUE(store->Save()) << store->LastError();
        // A Save that succeeds clears the fault left by opening.
        EXPECT_EQ(store->LastFault(), CredentialFault::None);
        store.reset();
        EXPECT_EQ(Open()->Get("PersimitionPassword"), "new");
        // With Tampered the key was not at fault and must still be in place. In the other cases
        // the test has overwritten the key file itself, so there is nothing to compare.
        if (c.fault == CredentialFault::Tampered) {
            EXPECT_EQ(Contents(KeyFile()), key) << "the key is kept";
        }
    }
}

// A start with another HOME or XDG_CONFIG_HOME finds no key for the sealed file: this process can
// neither read nor save secrets, and the file stays for the next start that has its key.
TEST_F(CredentialStoreTest, AMissingKeyLeavesTheSealedFileForTheStartThatHasIt) {
    struct Case {
        const char* name;
        // Prepares the case and returns the key folder this start uses: another folder, or the
        // usual one after its key was deleted.
        std::function<std::filesystem::path(CredentialStoreTest&)> keyFolderOfThisStart;
    };
    const std::vector<Case> cases{
        {"another configuration folder", [](CredentialStoreTest& t) { return t.folder / "other-home"; }},
        {"the key file removed",
         [](CredentialStoreTest& t) {
             std::filesystem::remove(t.KeyFile());
             return t.keys;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        MakeStore({{"PersimitionPassword", "p4ss"}});
        const std::string key = Contents(KeyFile());
        const std::string sealed = Contents(file);
        auto options = Options();
        options.keyFolder = c.keyFolderOfThisStart(*this);
        // Where this start looks for its key. The path must appear in the warning and in the
        // error, so that the user learns which file is needed.
        const auto missingKey = options.keyFolder / CredentialStore::KeyFileName;
        {
            EngineTest::LogCapture log;
            CredentialStore store(file, options);
            EXPECT_EQ(store.LastFault(), CredentialFault::KeyMissing) << store.LastError();
            EXPECT_TRUE(log.Contains(LogChannel::Warning, missingKey.string()));
            EXPECT_FALSE(store.Has("PersimitionPassword"));
            // The secret is accepted into memory, but saving it would need a new key and would
            // replace a file that the old key can still open. Save therefore fails and keeps the
            // fault.
            store.Set("PersimitionPassword", "typed-here");
            EXPECT_FALSE(store.Save());
            EXPECT_EQ(store.LastFault(), CredentialFault::KeyMissing);
            EXPECT_NE(store.LastError().find(missingKey.string()), std::string::npos) << store.LastError();
        }  // the destructor's save fails the same way
        // Compared after the block, so the save in the destructor is covered as well.
        EXPECT_EQ(Contents(file), sealed) << "untouched";
        EXPECT_FALSE(std::filesystem::exists(Aside(file)));
        EXPECT_FALSE(std::filesystem::exists(missingKey)) << "no key is made for another folder's file";

        // Where the key was removed, this creates the file again with the mode the umask gives;
        // opening tightens it if needed and still reports no fault.
        Overwrite(KeyFile(), key);  // the usual start again
        auto usual = Open();
        EXPECT_EQ(usual->LastFault(), CredentialFault::None) << usual->LastError();
        EXPECT_EQ(usual->Get("PersimitionPassword"), "p4ss");
    }
}

// A file damaged after opening, by another program, is refused by the Save that finds it; what the
// store read before is kept.
TEST_F(CredentialStoreTest, DamageFoundBySaveIsKeptAsideToo) {
    MakeStore({{"a", "1"}});
    auto store = Open();
    // The store has already read "a" from the good file, so from here on that value exists in its
    // memory alone.
    Overwrite(file, "garbage");
    store->Set("b", "2");
    EngineTest::LogCapture log;
    ASSERT_TRUE(store->Save()) << store->LastError();
    EXPECT_TRUE(log.Contains(LogChannel::Warning, "refused"));
    EXPECT_EQ(Contents(Aside(file)), "garbage");
    auto reopened = Open();
    // "a" was not changed by this instance, so it is not among the changes Save lays over the
    // file. It survives because Save falls back on what was read earlier once the file is refused.
    EXPECT_EQ(reopened->Get("a"), "1");
    EXPECT_EQ(reopened->Get("b"), "2");
}

// Modes that are too open are the one key problem here that does not cost access: the secrets are
// read, both modes are tightened, and file and folder each get their own warning.
TEST_F(CredentialStoreTest, KeyFilesOthersCanReadAreRepairedWithAWarning) {
    MakeStore({{"a", "1"}});
    ASSERT_EQ(::chmod(KeyFile().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(keys.c_str(), 0755), 0);
    EngineTest::LogCapture log;
    auto store = Open();
    EXPECT_EQ(store->LastFault(), CredentialFault::None) << store->LastError();
    EXPECT_EQ(store->Get("a"), "1");
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_EQ(ModeOf(keys), 0700u);
    EXPECT_TRUE(log.Contains(LogChannel::Warning, "key file"));
    EXPECT_TRUE(log.Contains(LogChannel::Warning, "key folder"));
}

// A key the user does not own is left alone, and so is the secrets file it opens: nothing is moved
// or written until the key is fixed.
TEST_F(CredentialStoreTest, KeysNotSafelyTheUsersOwnAreRefused) {
    struct Case {
        const char* name;
        // Changes the key after a good store was made, so the secrets file is sound and the key is
        // the sole reason for the refusal.
        std::function<void(CredentialStoreTest&)> make;
    };
    const std::vector<Case> cases{
        {"a key file owned by another user",
         [](CredentialStoreTest& t) { ASSERT_EQ(::chown(t.KeyFile().c_str(), 65534, 65534), 0); }},
        {"a key file that is a symbolic link",
         [](CredentialStoreTest& t) {
             // The link leads to the genuine key, so its contents would open the file; being a
             // link is enough to refuse it.
             std::filesystem::rename(t.KeyFile(), t.folder / "elsewhere.key");
             std::filesystem::create_symlink(t.folder / "elsewhere.key", t.KeyFile());
         }},
        {"a key folder owned by another user",
         [](CredentialStoreTest& t) { ASSERT_EQ(::chown(t.keys.c_str(), 65534, 65534), 0); }},
    };
    // Root could read a file of another user without trouble, so in the ownership cases the
    // refusal comes from the store's own check and not from a failed read.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a symbolic link and not what it points to. This also clears a key
        // folder given to another user in the case before.
        std::filesystem::remove_all(folder / "config");
        std::filesystem::remove(file);
        MakeStore({{"a", "1"}});
        c.make(*this);
        const std::string before = Contents(file);

        auto store = Open();
        EXPECT_EQ(store->LastFault(), CredentialFault::KeyUnsafe) << store->LastError();
        // This wording sets the fault apart from damage, where the message says "refused" and the
        // file is moved aside.
        EXPECT_NE(store->LastError().find("left alone"), std::string::npos) << store->LastError();
        store->Set("b", "2");
        EXPECT_FALSE(store->Save());
        EXPECT_EQ(store->LastFault(), CredentialFault::KeyUnsafe);
        EXPECT_EQ(Contents(file), before);
        EXPECT_FALSE(std::filesystem::exists(Aside(file)));
        store.reset();  // its last Save fails the same way
        EXPECT_EQ(Contents(file), before);
        std::filesystem::remove(KeyFile());
    }
}

// Two instances on one file: each Save lays its changes over what the file holds, so different names
// all survive and the last Save of a name wins.
TEST_F(CredentialStoreTest, TwoInstancesMergeAndTheLastSaveOfANameWins) {
    MakeStore({{"shared", "0"}, {"doomed", "x"}});
    auto first = Open();
    // Both instances have now read the same state, shared = 0 and doomed = x, before either
    // changes it.
    auto second = Open();
    first->Set("mine", "1");
    first->Set("shared", "first");
    second->Set("yours", "2");
    second->Set("shared", "second");
    second->Delete("doomed");
    // After this Save the file holds mine = 1, shared = first and doomed = x. The second Save
    // reads that, then applies its own changes: shared becomes second, yours is added, doomed
    // goes, and mine is left as it was.
    ASSERT_TRUE(first->Save());
    EXPECT_FALSE(second->Has("mine")) << "an instance reads the file again only when it saves";
    ASSERT_TRUE(second->Save());
    EXPECT_EQ(second->Get("mine"), "1");

    auto third = Open();
    EXPECT_EQ(third->Get("mine"), "1");
    EXPECT_EQ(third->Get("yours"), "2");
    EXPECT_EQ(third->Get("shared"), "second");
    EXPECT_FALSE(third->Has("doomed"));
}

TEST_F(CredentialStoreTest, FailedSavesKeepTheChangesForARetry) {
    auto store = Open();
    store->Set("a", "1");

    // Another instance holding the lock.
    const int held = ::open((file.string() + "-lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the opened file and not to the process, so this descriptor shuts out
    // the store's own just as another program would.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_FALSE(store->Save());
    EXPECT_EQ(store->LastFault(), CredentialFault::Io);
    EXPECT_NE(store->LastError().find("lock"), std::string::npos) << store->LastError();
    ::close(held);

    // A folder that is gone.
    std::filesystem::remove_all(data);
    EXPECT_FALSE(store->Save());
    EXPECT_EQ(store->LastFault(), CredentialFault::Io);
    // Two saves have failed for different reasons and the change is still pending; the Save
    // further down writes it without a new Set.
    EXPECT_TRUE(store->HasUnsavedChanges());

    std::filesystem::create_directories(data);
    // More than a file of the store may hold: it would be refused when read back.
    store->Set("huge", std::string(17u << 20, 'x'));
    // 17u << 20 is 17 * 1048576 = 17825792 bytes. The size is checked at writing, so the error
    // comes while the secret is still in memory.
    EXPECT_FALSE(store->Save());
    EXPECT_NE(store->LastError().find("over the limit"), std::string::npos) << store->LastError();
    // Taking the large secret out is enough to recover: "a", pending since the start of the test,
    // then goes to disk.
    store->Delete("huge");
    ASSERT_TRUE(store->Save()) << store->LastError();
    EXPECT_EQ(store->LastFault(), CredentialFault::None);
    EXPECT_TRUE(store->LastError().empty());
    store.reset();
    EXPECT_EQ(Open()->Get("a"), "1");
}

// Runs random operations on the store and on a plain map side by side. The map holds what the
// store should answer, saved or not, so saving and reopening leave it unchanged.
TEST_F(CredentialStoreTest, RandomSequencesMatchAMap) {
    // The fixed seed repeats the same sequence in the same build, so a failing step can be reached
    // again.
    std::mt19937 random(7);
    std::map<std::string, std::string> model;
    auto store = Open();
    for (int step = 0; step < 300; ++step) {
        // Six names over 300 steps make replacing, deleting and storing again the same name
        // common.
        const std::string name = "n" + std::to_string(random() % 6);
        switch (random() % 6) {
            case 0:
            case 1: {
                // Lengths run from 0 to 39, so empty secrets occur too.
                const std::string secret(random() % 40, static_cast<char>('a' + random() % 26));
                store->Set(name, secret);
                model[name] = secret;
                break;
            }
            case 2:
                store->Delete(name);
                model.erase(name);
                break;
            case 3:
                ASSERT_TRUE(store->Save()) << store->LastError();
                break;
            case 4:
                store.reset();  // the destructor saves
                store = Open();
                break;
            default: {  // one start with another home folder, which can neither read nor save
                store.reset();
                // Taken after the reset, whose save may have just made the file. If the file
                // exists it is sealed with the usual key, and the other start must fail to save.
                // If not, that start has nothing to protect and may save.
                const bool sealed = std::filesystem::exists(file);
                auto options = Options();
                options.keyFolder = folder / "other-home";
                {
                    EngineTest::LogCapture quiet;
                    CredentialStore elsewhere(file, options);
                    EXPECT_FALSE(elsewhere.Has(name));
                    elsewhere.Set(name, "typed elsewhere");
                    EXPECT_EQ(elsewhere.Save(), !sealed) << "step " << step;
                }
                if (!sealed) {  // no file yet: that start made one under its own key
                    // The file and its key folder are removed, or the usual start would find a
                    // file that its key does not open. Nothing of the map is lost: with no file
                    // after a save, the map is empty.
                    std::filesystem::remove(file);
                    std::filesystem::remove_all(folder / "other-home");
                }
                store = Open();
                break;
            }
        }
        // Checked after each step and not just after a Save, so unsaved values count as well.
        for (const auto& [n, secret] : model)
            ASSERT_EQ(store->Get(n), secret) << "step " << step;
    }
}

TEST(CredentialStoreDefaults, KeyFolderIsTheUsersConfigurationFolder) {
    struct Case {
        // Null stands for a variable that is not set, which is a different case from one set to an
        // empty text.
        const char* xdg;
        const char* home;
        std::filesystem::path expected;
    };
    // An absolute XDG_CONFIG_HOME wins over HOME. A relative one is passed over as if it were
    // unset, so "relative" with /home/u gives /home/u/.config/tessel.
    const std::vector<Case> cases{
        {"/cfg", "/home/u", "/cfg/tessel"},
        {"relative", "/home/u", "/home/u/.config/tessel"},
        {"", "/home/u", "/home/u/.config/tessel"},
        {nullptr, "/home/v", "/home/v/.config/tessel"},
    };
    for (const auto& c : cases) {
        EngineTest::ScopedEnv env;
        env.Set("XDG_CONFIG_HOME", c.xdg);
        env.Set("HOME", c.home);
        // A null pointer must not be streamed as text, so the message puts "(unset)" in its place.
        EXPECT_EQ(CredentialStore::DefaultKeyFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST(CredentialStoreCurrent, DefaultsToTheDataFolderAndTheConfigurationFolder) {
    EngineTest::TempFolder folder;
    EngineTest::ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", (folder / "config").c_str());
    // Clearing the current store makes the next Current() build the default one. The environment
    // and the data path are therefore set before Current() is first called, and the old store is
    // remembered to be put back.
    const auto previous = CredentialStore::SetCurrent(nullptr);
    Engine::Device::SetPersistentDataPath(folder / "data");
    CredentialStore::Current().Set("k", "v");
    EXPECT_TRUE(CredentialStore::Current().Save()) << CredentialStore::Current().LastError();
    EXPECT_EQ(CredentialStore::Current().Path(), folder / "data" / "credentials.dat");
    EXPECT_TRUE(std::filesystem::exists(folder / "config" / "tessel" / CredentialStore::KeyFileName));

    auto mine =
        std::make_shared<CredentialStore>(folder / "mine.dat", CredentialStore::Options{folder / "k"});
    CredentialStore::SetCurrent(mine);
    // Compares addresses: Current() hands out the very object that was set, not a copy.
    EXPECT_EQ(&CredentialStore::Current(), mine.get());
    CredentialStore::SetCurrent(previous);
    Engine::Device::SetPersistentDataPath({});
    // A store made from a path alone looks for its key in the default folder. This finds the key
    // because env still holds XDG_CONFIG_HOME at this point.
    EXPECT_EQ(CredentialStore(folder / "data" / "credentials.dat").Get("k"), "v");
}

// The closed-beta password of an older installation, kept in the plain settings, moved into the
// credential store.
class CredentialMigrationTest : public CredentialStoreTest {
protected:
    static constexpr const char* Name = "PersimitionPassword";
    // Base members are set up before this one, so data is ready to build on.
    std::filesystem::path settingsFile = data / "settings.db";

    // Writes a second, harmless setting beside the password, so that a move which removes too much
    // would be noticed.
    void MakePlain(const std::string& password) const {
        SqliteSettings plain(settingsFile);
        plain.SetString("PersimitionAccount", "tester");
        plain.SetString(Name, password);
        ASSERT_TRUE(plain.Save()) << plain.LastError();
    }
};

TEST_F(CredentialMigrationTest, OldPlainPasswordMovesIntoTheStoreOnce) {
    MakePlain("old-password");
    {
        SqliteSettings plain(settingsFile);
        auto store = Open();
        // Before the move the store has no such name, so the value comes from the plain settings;
        // the caller need not know whether the move has happened.
        EXPECT_EQ(Engine::ReadProtectedSecret(plain, *store, Name), "old-password") << "pre-filled";
        const SecretMove move = Engine::MigratePlainSecret(plain, *store, Name);
        EXPECT_EQ(move.outcome, SecretMove::Outcome::Moved) << move.error;
    }
    SqliteSettings plain(settingsFile);
    EXPECT_FALSE(plain.HasKey(Name));
    EXPECT_EQ(plain.GetString("PersimitionAccount"), "tester");
    // Looks at the raw bytes, because SQLite can leave the contents of a deleted row in the file
    // after the key is gone.
    EXPECT_EQ(Contents(settingsFile).find("old-password"), std::string::npos);
    auto store = Open();
    EXPECT_EQ(store->Get(Name), "old-password");
    EXPECT_EQ(Engine::ReadProtectedSecret(plain, *store, Name), "old-password");
    // The move can be repeated at each start: with no plain copy left it reports NothingToMove.
    EXPECT_EQ(Engine::MigratePlainSecret(plain, *store, Name).outcome, SecretMove::Outcome::NothingToMove);
}

TEST_F(CredentialMigrationTest, APasswordAlreadyInTheStoreIsTheNewerOne) {
    MakePlain("old");
    MakeStore({{Name, "newer"}});
    SqliteSettings plain(settingsFile);
    auto store = Open();
    EXPECT_EQ(Engine::ReadProtectedSecret(plain, *store, Name), "newer");
    // Moved is reported although the plain value was not copied over the newer one; what counts is
    // that the plain copy is gone.
    EXPECT_EQ(Engine::MigratePlainSecret(plain, *store, Name).outcome, SecretMove::Outcome::Moved);
    EXPECT_FALSE(plain.HasKey(Name));
    EXPECT_EQ(Open()->Get(Name), "newer");
}

TEST_F(CredentialMigrationTest, StoringAPasswordRemovesThePlainCopy) {
    MakePlain("old");
    SqliteSettings plain(settingsFile);
    auto store = Open();
    // Here too the outcome speaks of the plain copy: Moved when one was removed, and NothingToMove
    // for the later call, when there was none.
    const SecretMove stored = Engine::StoreProtectedSecret(plain, *store, Name, "typed");
    EXPECT_EQ(stored.outcome, SecretMove::Outcome::Moved) << stored.error;
    // Opened anew beside plain, so it sees the file: the removal has been saved already and does
    // not wait for plain to close.
    EXPECT_FALSE(SqliteSettings(settingsFile).HasKey(Name));
    EXPECT_EQ(Open()->Get(Name), "typed");
    EXPECT_EQ(Engine::StoreProtectedSecret(plain, *store, Name, "again").outcome,
              SecretMove::Outcome::NothingToMove);
}

// Whichever save fails, the password is still somewhere durable, and the error says where.
TEST_F(CredentialMigrationTest, AFailedSaveLosesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    MakePlain("old");
    {
        // The credential store cannot save: the plain copy stays.
        MakeStore({{"other", "x"}});
        // Giving the key to another user makes the store refuse it, so the save of the store, the
        // first step of the move, fails.
        ASSERT_EQ(::chown(KeyFile().c_str(), 65534, 65534), 0);
        SqliteSettings plain(settingsFile);
        auto store = Open();
        const SecretMove move = Engine::MigratePlainSecret(plain, *store, Name);
        EXPECT_EQ(move.outcome, SecretMove::Outcome::Failed);
        EXPECT_NE(move.error.find("credential store"), std::string::npos) << move.error;
        // The error must not carry the password. The search is for a part of the text, so a
        // message with the word "folder" would fail here as well, since it contains "old".
        EXPECT_EQ(move.error.find("old"), std::string::npos) << move.error;
        // Removes the password from the store's memory before the key gets its owner back.
        // Otherwise the destructor's save, which can succeed again, might write it and spoil the
        // starting point of the second half.
        store->Delete(Name);
        ASSERT_EQ(::chown(KeyFile().c_str(), ::geteuid(), ::getegid()), 0);
    }
    EXPECT_EQ(SqliteSettings(settingsFile).GetString(Name), "old");

    // The plain settings cannot save: the password is in the store, the deletion stays pending.
    EngineTest::FaultyVfs vfs;
    SqliteSettings::Options readOnly;
    readOnly.vfs = EngineTest::FaultyVfs::Name;
    // The faulty file system exists and is set to refuse writes before the settings are opened
    // through it by name.
    vfs.MakeReadOnly(settingsFile);
    SqliteSettings plain(settingsFile, readOnly);
    auto store = Open();
    const SecretMove move = Engine::MigratePlainSecret(plain, *store, Name);
    EXPECT_EQ(move.outcome, SecretMove::Outcome::Failed);
    EXPECT_NE(move.error.find("plain copy could not be removed"), std::string::npos) << move.error;
    // The store is saved before the plain copy is touched, so the password is already on disk when
    // the second step fails.
    EXPECT_EQ(Open()->Get(Name), "old");
    // In memory the key is gone although the file still has it. That pending deletion is what the
    // Save below writes once the file accepts writes again, without a second move.
    EXPECT_FALSE(plain.HasKey(Name));
    vfs.Heal(settingsFile);
    EXPECT_TRUE(plain.Save()) << plain.LastError();
    EXPECT_FALSE(SqliteSettings(settingsFile).HasKey(Name));
}

}  // namespace
