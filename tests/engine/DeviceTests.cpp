// The device: language parsing and the locale environment, the data folder's resolution, and the
// device id kept in that folder.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/device/Device.h"

namespace {

using Engine::Device;
using Engine::LogChannel;
using Engine::SystemLanguage;

TEST(SystemLanguage, ParsesLocaleNames) {
    struct Case {
        const char* locale;
        SystemLanguage language;
    };
    const Case cases[] = {
        {"", SystemLanguage::English},
        {"C", SystemLanguage::English},
        {"POSIX", SystemLanguage::English},
        {"C.UTF-8", SystemLanguage::English},
        {"en", SystemLanguage::English},
        {"en_US.UTF-8", SystemLanguage::English},
        {"en-GB", SystemLanguage::English},
        {"EN_us", SystemLanguage::English},
        {"de", SystemLanguage::German},
        {"de_DE@euro", SystemLanguage::German},
        {"de_AT.ISO-8859-1", SystemLanguage::German},
        {"fr_CA", SystemLanguage::French},
        {"es_MX.UTF-8", SystemLanguage::Spanish},
        {"ja_JP.eucJP", SystemLanguage::Japanese},
        {"ko_KR", SystemLanguage::Korean},
        {"ru_RU.KOI8-R", SystemLanguage::Russian},
        {"pt_BR", SystemLanguage::Portuguese},
        {"nb_NO", SystemLanguage::Norwegian},
        {"zh", SystemLanguage::Chinese},
        {"zh.UTF-8", SystemLanguage::Chinese},
        {"zh_US", SystemLanguage::Chinese},
        {"zh_CN", SystemLanguage::ChineseSimplified},
        {"zh_SG.GB2312", SystemLanguage::ChineseSimplified},
        {"zh_Hans", SystemLanguage::ChineseSimplified},
        {"zh-Hans-HK", SystemLanguage::ChineseSimplified},
        {"zh_TW.Big5", SystemLanguage::ChineseTraditional},
        {"zh_HK", SystemLanguage::ChineseTraditional},
        {"zh_MO", SystemLanguage::ChineseTraditional},
        {"zh_Hant", SystemLanguage::ChineseTraditional},
        {"zh-Hant-CN", SystemLanguage::ChineseTraditional},
        {"xx_YY", SystemLanguage::Unknown},
        {"english", SystemLanguage::Unknown},
        {"Ceb", SystemLanguage::Unknown},
        {"_US", SystemLanguage::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Engine::SystemLanguageName(Engine::ParseSystemLanguage(c.locale)),
                  Engine::SystemLanguageName(c.language))
            << '"' << c.locale << '"';
    }
}

TEST(SystemLanguage, ComesFromTheFirstLocaleVariableSet) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* locale;
        SystemLanguage expected;
    };
    const Case cases[] = {
        {"de_DE:en_US", "fr_FR", "es_ES", "ru_RU", "de_DE", SystemLanguage::German},
        {":fr_FR", "ja_JP.UTF-8", "es_ES", "ru_RU", "fr_FR", SystemLanguage::French},
        {"::", "ja_JP.UTF-8", nullptr, nullptr, "ja_JP.UTF-8", SystemLanguage::Japanese},
        {"de_DE:en_US", "C", "es_ES", "ru_RU", "C", SystemLanguage::English},
        {"de_DE", nullptr, nullptr, "C.UTF-8", "C.UTF-8", SystemLanguage::English},
        {"de_DE", nullptr, "POSIX", "ru_RU", "POSIX", SystemLanguage::English},
        {"de_DE", nullptr, nullptr, nullptr, "", SystemLanguage::English},
        {"", "", "ko_KR", "ru_RU", "ko_KR", SystemLanguage::Korean},
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", "zh_TW.UTF-8", SystemLanguage::ChineseTraditional},
        {nullptr, nullptr, nullptr, nullptr, "", SystemLanguage::English},
    };
    for (const auto& c : cases) {
        EngineTest::ScopedEnv env;
        env.Set("LANGUAGE", c.language);
        env.Set("LC_ALL", c.lcAll);
        env.Set("LC_MESSAGES", c.lcMessages);
        env.Set("LANG", c.lang);
        EXPECT_EQ(Device::SystemLocale(), c.locale) << (c.language ? c.language : "(LANGUAGE unset)");
        EXPECT_EQ(Device::SystemLanguage(), c.expected) << c.locale;
    }
}

class DeviceFolderTest : public testing::Test {
protected:
    ~DeviceFolderTest() override { Device::SetPersistentDataPath({}); }

    EngineTest::TempFolder folder;
};

TEST_F(DeviceFolderTest, PersistentDataPathFollowsOverrideThenEnvironmentAndIsCreated) {
    struct Case {
        std::optional<std::string> tesselDataDir;
        std::optional<std::string> xdgDataHome;
        std::filesystem::path expected;
    };
    const std::string root = folder.Path().string();
    const auto home = folder / "home" / ".local" / "share" / "tessel";
    const Case cases[] = {
        {root + "/tessel-dir", root + "/xdg", folder / "tessel-dir"},
        {std::nullopt, root + "/xdg", folder / "xdg" / "tessel"},
        {"", "", home},
        {std::nullopt, "relative/xdg", home},
    };
    EngineTest::ScopedEnv env;
    env.Set("HOME", (root + "/home").c_str());
    for (const auto& c : cases) {
        env.Set("TESSEL_DATA_DIR", c.tesselDataDir ? c.tesselDataDir->c_str() : nullptr);
        env.Set("XDG_DATA_HOME", c.xdgDataHome ? c.xdgDataHome->c_str() : nullptr);
        const auto path = Device::PersistentDataPath();
        EXPECT_EQ(path, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
    }

    Device::SetPersistentDataPath(folder / "override");
    EXPECT_EQ(Device::PersistentDataPath(), folder / "override");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "override"));
    Device::SetPersistentDataPath({});
    EXPECT_NE(Device::PersistentDataPath(), folder / "override");
}

std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool IsDeviceId(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(DeviceFolderTest, DeviceIdIsMadeOnceAndStoredInTheDataFolder) {
    Device::SetPersistentDataPath(folder / "first");
    const std::string id = Device::DeviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceId(id)) << id;
    EXPECT_EQ(Device::DeviceUniqueIdentifier(), id);
    EXPECT_EQ(FirstLine(folder / "first" / "device-id"), id);

    Device::SetPersistentDataPath(folder / "second");
    EXPECT_NE(Device::DeviceUniqueIdentifier(), id) << "another folder, another device";
    Device::SetPersistentDataPath(folder / "first");
    EXPECT_EQ(Device::DeviceUniqueIdentifier(), id);
}

TEST_F(DeviceFolderTest, DeviceIdIsReadBackFromItsFile) {
    const std::string stored = "0123456789abcdef0123456789abcdef";
    std::filesystem::create_directories(folder / "stored");
    std::ofstream(folder / "stored" / "device-id") << stored << "\n";
    Device::SetPersistentDataPath(folder / "stored");
    EXPECT_EQ(Device::DeviceUniqueIdentifier(), stored);
}

TEST_F(DeviceFolderTest, MalformedDeviceIdFileIsReplaced) {
    std::filesystem::create_directories(folder / "bad");
    std::ofstream(folder / "bad" / "device-id") << "0123456789ABCDEF0123456789ABCDEF\n";
    Device::SetPersistentDataPath(folder / "bad");
    EngineTest::LogCapture capture;
    const std::string id = Device::DeviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceId(id)) << id;
    EXPECT_EQ(FirstLine(folder / "bad" / "device-id"), id);
    EXPECT_EQ(capture.Count(LogChannel::Warning), 1u);
}

TEST_F(DeviceFolderTest, DeviceIdStaysStableWhenItCannotBeStored) {
    std::ofstream(folder / "a file") << "x";
    Device::SetPersistentDataPath(folder / "a file" / "data");
    EngineTest::LogCapture capture;
    const std::string id = Device::DeviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceId(id)) << id;
    EXPECT_EQ(Device::DeviceUniqueIdentifier(), id);
    EXPECT_TRUE(capture.Contains(LogChannel::Warning, "cannot store the device id"));
    EXPECT_EQ(capture.Count(LogChannel::Warning), 1u);
    EXPECT_EQ(capture.Count(LogChannel::Error), 1u) << "the folder that cannot be made, once";
}

TEST_F(DeviceFolderTest, ARelativeDataFolderIsMadeAbsoluteWhenFirstResolved) {
    const auto previousFolder = std::filesystem::current_path();
    std::filesystem::create_directories(folder / "start");
    std::filesystem::create_directories(folder / "elsewhere");
    std::filesystem::current_path(folder / "start");
    EngineTest::ScopedEnv env;
    env.Set("TESSEL_DATA_DIR", "from-env");
    const auto fromEnv = Device::PersistentDataPath();
    Device::SetPersistentDataPath("from-flag");
    const auto fromFlag = Device::PersistentDataPath();
    std::filesystem::current_path(folder / "elsewhere");
    EXPECT_EQ(Device::PersistentDataPath(), fromFlag) << "a later chdir changes nothing";
    Device::SetPersistentDataPath({});
    EXPECT_EQ(Device::PersistentDataPath(), fromEnv);
    std::filesystem::current_path(previousFolder);

    EXPECT_EQ(fromEnv, folder / "start" / "from-env");
    EXPECT_EQ(fromFlag, folder / "start" / "from-flag");
}

TEST_F(DeviceFolderTest, AnIdFileThatCannotBeReadIsNeverReplaced) {
    // As root, permissions do not bite: a link to a folder is a device-id that cannot be read.
    std::filesystem::create_directories(folder / "data" / "a folder");
    std::filesystem::create_symlink("a folder", folder / "data" / "device-id");
    Device::SetPersistentDataPath(folder / "data");
    EngineTest::LogCapture capture;
    const std::string id = Device::DeviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceId(id)) << id;
    EXPECT_EQ(Device::DeviceUniqueIdentifier(), id) << "stable for the process";
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "data" / "device-id")) << "the file is left as it is";
    EXPECT_TRUE(capture.Contains(LogChannel::Warning, "cannot read")) << "the read error is reported";
}

// A read error that passes (a process out of descriptors, a permission fixed meanwhile) is not kept
// for the whole process: the next request reads again, and the id read or written then stays.
TEST_F(DeviceFolderTest, ATransientReadErrorIsReadAgainOnTheNextRequest) {
    const std::string stored = "0123456789abcdef0123456789abcdef";
    // A folder of its own per case: the id of a folder, once settled, stays for the process.
    std::filesystem::path data;
    std::filesystem::path file;
    // Holds every free descriptor until released, so that the next open fails with EMFILE.
    struct NoFreeDescriptors {
        rlimit saved{};
        std::vector<int> held;
        NoFreeDescriptors() {
            ::getrlimit(RLIMIT_NOFILE, &saved);
            rlimit low = saved;
            low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
            ::setrlimit(RLIMIT_NOFILE, &low);
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                held.push_back(fd);
            EXPECT_EQ(errno, EMFILE);
        }
        void Release() {
            for (int fd : held)
                ::close(fd);
            held.clear();
            ::setrlimit(RLIMIT_NOFILE, &saved);
        }
        ~NoFreeDescriptors() { Release(); }
    };
    struct Case {
        const char* name;
        bool storedBefore;  // the file holds `stored` while it cannot be read
        std::function<void()> breakIt;
        std::function<void()> healIt;
        bool storedAfter;  // the file holds `stored` once it can be read; else it is missing
    };
    std::unique_ptr<NoFreeDescriptors> exhausted;
    const std::vector<Case> cases{
        {"a folder in the file's place, then the file", false,
         [&] { std::filesystem::create_directories(file / "inside"); },
         [&] {
             std::filesystem::remove_all(file);
             std::ofstream(file) << stored << "\n";
         },
         true},
        {"a folder in the file's place, then nothing", false,
         [&] { std::filesystem::create_directories(file / "inside"); },
         [&] { std::filesystem::remove_all(file); }, false},
        // Last: the sanitizers' own checks need descriptors for what they have not met yet, and the
        // cases above have shown them this path.
        {"no free descriptor (EMFILE)", true, [&] { exhausted = std::make_unique<NoFreeDescriptors>(); },
         [&] { exhausted.reset(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data = folder / ("data" + std::to_string(&c - cases.data()));
        file = data / "device-id";
        std::filesystem::create_directories(data);
        if (c.storedBefore) std::ofstream(file) << stored << "\n";
        Device::SetPersistentDataPath(data);
        EngineTest::LogCapture capture;
        c.breakIt();
        const std::string provisional = Device::DeviceUniqueIdentifier();
        const std::string again = Device::DeviceUniqueIdentifier();
        c.healIt();
        EXPECT_TRUE(IsDeviceId(provisional)) << provisional;
        EXPECT_NE(provisional, stored);
        EXPECT_EQ(again, provisional) << "one id while the trouble lasts";
        EXPECT_EQ(capture.Count(LogChannel::Warning), 1u) << "the same trouble is reported once";
        EXPECT_TRUE(capture.Contains(LogChannel::Warning, "cannot read the device id"));

        const std::string settled = Device::DeviceUniqueIdentifier();
        EXPECT_EQ(settled, c.storedAfter ? stored : provisional);
        EXPECT_EQ(FirstLine(file), settled);
        std::ofstream(file, std::ios::trunc) << "fedcba9876543210fedcba9876543210\n";
        EXPECT_EQ(Device::DeviceUniqueIdentifier(), settled) << "once read or written, the id stays";
    }
}

TEST_F(DeviceFolderTest, ProcessesStartingTogetherAgreeOnOneId) {
    constexpr int Rounds = 10;
    constexpr int Processes = 6;
    for (int round = 0; round < Rounds; ++round) {
        const auto data = folder / ("round-" + std::to_string(round));
        std::filesystem::create_directories(data);
        // Every other round starts from a malformed file, which they all set out to replace.
        if (round % 2 == 1) std::ofstream(data / "device-id") << "garbage\n";
        Device::SetPersistentDataPath(data);
        int start[2], results[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(results), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < Processes; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                char go;
                (void)!::read(start[0], &go, 1);  // returns when the parent closes the pipe
                const std::string line = Device::DeviceUniqueIdentifier() + "\n";
                (void)!::write(results[1], line.data(), line.size());
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(start[1]);
        ::close(results[1]);
        for (pid_t child : children)
            ::waitpid(child, nullptr, 0);
        std::string all;
        char buffer[256];
        for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) > 0;)
            all.append(buffer, static_cast<size_t>(got));
        ::close(results[0]);

        const std::string stored = FirstLine(data / "device-id");
        std::istringstream lines(all);
        int seen = 0;
        for (std::string id; std::getline(lines, id); ++seen)
            EXPECT_EQ(id, stored) << "round " << round << ": a process kept an id the file does not hold";
        EXPECT_EQ(seen, Processes);
        std::set<std::string> leftovers;
        for (const auto& entry : std::filesystem::directory_iterator(data))
            leftovers.insert(entry.path().filename().string());
        EXPECT_EQ(leftovers, std::set<std::string>{"device-id"}) << "no temporary file is left behind";
    }
}

TEST_F(DeviceFolderTest, ALogWriterThatAsksForTheDataFolderDoesNotDeadlock) {
    std::filesystem::create_directories(folder / "bad");
    std::ofstream(folder / "bad" / "device-id") << "not an id\n";
    const auto result = EngineTest::RunScenario("device-id-with-folder-asking-log",
                                                {(folder / "bad").string()}, folder.Path());
    EXPECT_TRUE(result.ExitedCleanly())
        << "status " << result.status << " (SIGALRM " << SIGALRM << " is the watchdog: a deadlock)\n"
        << result.errors;
}

}  // namespace
