// Content made by the tool as people who ship content make it (tessel-content keygen and build, the
// binary built beside this suite), served over HTTPS by the file server with verification on, and
// updated, cached, deciphered and loaded by the client.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MissingTool.h"
#include "content/ContentFixture.h"
#include "engine/web/HttpFileServer.h"

// Each test runs the content tool as a child process on small files written into the fixture's
// data folder, then judges the exit code and the printed text. SetUp writes the assets and a
// three-group layout and has the tool make a signing key pair; Build signs with the private half,
// and UseServer gives the public half to the client. Two tests go further and serve the output
// folder from an in-process server, run the client's update against it and count requests per
// bundle. The others stop at the tool's output, so they need no server. Order matters throughout:
// keys before a build, a build before serving, and UseServer before an update.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lark::LarkAddressableManager;
using Lark::UpdateStatusCode;
using Status = Engine::AsyncOperationStatus;

// Resolves the running test binary through /proc/self/exe, so the result does not depend on the
// working directory. Two parent steps drop the binary's name and its folder: build/tests/suite
// gives build, then build/tools/tessel-content. Moving either binary to another depth breaks this,
// and SetUp then skips every test instead of failing.
fs::path ToolPath() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "tessel-content";
}

// Runs the tool (no shell); returns the exit code and what it printed.
std::pair<int, std::string> RunTool(std::vector<std::string> args, const fs::path& outputFile) {
    std::string tool = ToolPath().string();
    // These pointers refer to the buffers of tool and args, so neither may be changed or destroyed
    // before posix_spawn returns.
    std::vector<char*> argv{tool.data()};
    for (auto& a : args)
        argv.push_back(a.data());
    // The argument array must end with a null pointer; without it the spawn would read past the
    // vector.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out the file actions in the order they were added. Standard output is
    // opened on the file first and then duplicated to standard error, so both streams share one
    // file offset and warnings and errors land in the same text as normal output. Swapping the two
    // would leave standard error on the parent's stream. O_TRUNC makes a repeated run replace the
    // earlier output.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {-1, "cannot start the tool"};
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The file is read only after waitpid has returned, when the child has finished writing.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            ContentTest::AsText(ContentTest::ReadAll(outputFile))};
}

class ContentBuildTest : public ContentTest::ContentFixture {
protected:
    // Runs before each test. A fatal assertion here keeps the test body from running, so the tests
    // can rely on base64PublicKey having been filled.
    void SetUp() override {
        if (!fs::exists(ToolPath()))
            TESSEL_SKIP_MISSING("tessel-content is not built at " + ToolPath().string());
        fs::create_directories(data / "content/Assets/Bundles/Code");
        fs::create_directories(data / "content/Assets/Bundles/UI");
        // Each temporary stream is destroyed at the end of its statement, which flushes and closes
        // the file before the tool reads it.
        std::ofstream(data / "content/Assets/Bundles/Code/Model.bytes") << "model bytes";
        std::ofstream(data / "content/Assets/Bundles/Code/HotFix.bytes") << "hotfix bytes";
        std::ofstream(data / "content/Assets/Bundles/UI/Title.txt") << "Tessel";
        // Gives three bundles, two under different ciphers and one under none. Title.txt is
        // published twice, by its path in "ui" and under the address "Title" in "config", so one
        // test can load the same text through both an enciphered and a plain bundle.
        std::ofstream(data / "layout.json") << R"({"groups": [
            {"name": "code", "encryption": "AESStreamProcessor", "folders": ["Assets/Bundles/Code"], "labels": ["code"]},
            {"name": "ui", "encryption": "AESStreamProcessorWithSeek", "assets": ["Assets/Bundles/UI/Title.txt"]},
            {"name": "config", "encryption": "None", "assets": [{"path": "Assets/Bundles/UI/Title.txt", "address": "Title"}]}
        ]})";
        auto keygen = RunTool(
            {"keygen", "--private", (data / "sign.key").string(), "--public", (data / "sign.pub").string()},
            data / "keygen.txt");
        ASSERT_EQ(keygen.first, 0) << keygen.second;
        const std::string marker = "public key (Base64): ";
        size_t at = keygen.second.find(marker);
        ASSERT_NE(at, std::string::npos) << keygen.second;
        // The key runs from the end of the marker to the line end. If no line end follows, end is
        // npos, the count becomes huge and substr stops at the end of the text.
        size_t end = keygen.second.find_first_of("\r\n", at);
        base64PublicKey = keygen.second.substr(at + marker.size(), end - at - marker.size());
    }

    // File names are relative to the data folder. Every build in a test shares the same "out"
    // folder and signing key, and build.txt holds only the latest run's output. An empty
    // cipherSettings leaves the option out altogether.
    std::pair<int, std::string> Build(const std::string& layout = "layout.json",
                                      const std::string& cipherSettings = "") {
        std::vector<std::string> args{
            "build", (data / "content").string(), "--layout",      (data / layout).string(),
            "--out", (data / "out").string(),     "--signing-key", (data / "sign.key").string()};
        args.insert(args.begin() + 1, "--content");
        if (!cipherSettings.empty()) {
            args.push_back("--cipher-settings");
            args.push_back((data / cipherSettings).string());
        }
        return RunTool(args, data / "build.txt");
    }

    // Changes the ResourceManager singleton, not something owned by the test, so it has to be
    // called before RunUpdate. The key must be the partner of the one Build signed with.
    void UseServer(const Engine::HttpFileServer& https) {
        auto& rm = Engine::ResourceManager::Instance();
        rm.Settings.CatalogPublicKey = base64PublicKey;
        rm.SetPlaceholder("BundleServerUrl", https.BaseUrl());
    }

    std::string base64PublicKey;
};

// Follows one build through a refused update, a successful one, loading, and a restart that has
// nothing to download.
TEST_F(ContentBuildTest, BuiltContentIsUpdatedOverHttpsAndLoaded) {
    auto built = Build();
    ASSERT_EQ(built.first, 0) << built.second;
    EXPECT_NE(built.second.find("[3/3] config.bundle"), std::string::npos) << built.second;
    // Without a time-out in the layout each bundle gets one that covers it on a slow link.
    EXPECT_NE(built.second.find("AESStreamProcessor, time-out 60 s)"), std::string::npos) << built.second;
    Engine::HttpFileServer https(data / "out", Engine::HttpFileServer::Scheme::Https);
    https.Start();
    UseServer(https);

    // Verification is on: without the server's CA the check fails.
    Engine::WebRequest::SetDefaultCaFile("");
    Report last = RunUpdate().back();
    EXPECT_EQ(last.status, Status::Failed);
    EXPECT_EQ(last.code, UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST);

    // Only the CA file changes between the two runs, so the different outcome comes down to
    // certificate verification.
    Engine::WebRequest::SetDefaultCaFile(https.CaFile().string());
    last = RunUpdate().back();
    EXPECT_EQ(last.status, Status::Succeeded) << last.message;
    EXPECT_EQ(last.code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    // The counts cover both runs so far: exactly one request per bundle means that the refused run
    // never got as far as asking for a bundle.
    for (const char* bundle : {"/code.bundle", "/ui.bundle", "/config.bundle"})
        EXPECT_EQ(https.RequestCount(bundle), 1);

    // The four addresses span all three bundles. Results are compared by position, so the expected
    // texts below must keep the order of this list.
    auto task = LarkAddressableManager::loadAssetsAsync<Engine::TextAsset>(
        {"Assets/Bundles/Code/Model.bytes", "Assets/Bundles/Code/HotFix.bytes", "Assets/Bundles/UI/Title.txt",
         "Title"});
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    auto assets = task.GetResult();
    // Must be a fatal assertion, as the loop below indexes four entries.
    ASSERT_EQ(assets.size(), 4u);
    const char* expected[] = {"model bytes", "hotfix bytes", "Tessel", "Tessel"};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(assets[i]) << i;
        EXPECT_EQ(assets[i]->Text(), expected[i]);
    }

    // The next start finds everything on the device.
    LarkAddressableManager::ResetState();
    last = RunUpdate().back();
    // The last report is now the detected size, "0", and no finished-downloading report follows
    // it. The unchanged request counts below confirm that no bundle was fetched again.
    EXPECT_EQ(last.code, UpdateStatusCode::DETECTED_SIZE_OF_RESOURCES_TO_DOWNLOAD);
    EXPECT_EQ(last.message, "0");
    for (const char* bundle : {"/code.bundle", "/ui.bundle", "/config.bundle"})
        EXPECT_EQ(https.RequestCount(bundle), 1);
    // The default CA file is set through a static call and would outlive this test, so it is
    // cleared at the end.
    Engine::WebRequest::SetDefaultCaFile("");
}

TEST_F(ContentBuildTest, ATruncatedDownloadFailsAndTheNextRunFetchesOnlyWhatIsMissing) {
    ASSERT_EQ(Build().first, 0);
    Engine::HttpFileServer http(data / "out");
    http.Start();
    UseServer(http);
    Engine::HttpFault truncate;
    // The server cuts ui.bundle off after 10 bytes; the other bundles are served whole.
    truncate.TruncateAfterBytes = 10;
    http.SetFault("/ui.bundle", truncate);
    Report last = RunUpdate().back();
    EXPECT_EQ(last.status, Status::Failed);
    EXPECT_EQ(last.code, UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES);
    // Sets the baseline: code.bundle already arrived in the failed run. The same count of 1 after
    // the second run then proves that it was kept.
    EXPECT_EQ(http.RequestCount("/code.bundle"), 1);

    // The fault has to go before the second run, or ui.bundle would be cut short again.
    http.ClearFaults();
    LarkAddressableManager::ResetState();
    last = RunUpdate().back();
    EXPECT_EQ(last.status, Status::Succeeded) << last.message;
    EXPECT_EQ(last.code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    // One truncated request plus one complete one. A retry inside the first run would make this 3.
    EXPECT_EQ(http.RequestCount("/ui.bundle"), 2);
    EXPECT_EQ(http.RequestCount("/code.bundle"), 1);
    EXPECT_EQ(http.RequestCount("/config.bundle"), 1);
}

TEST_F(ContentBuildTest, ALayoutTimeOutOverridesTheDefaultAndZeroMeansNone) {
    // Both groups hold the same single asset and differ only in time-out. Neither names an
    // encryption, so the output checked below also pins AESStreamProcessorWithSeek as the default.
    std::ofstream(data / "timeouts.json") << R"({"groups": [
        {"name": "none", "timeout": 0, "assets": ["Assets/Bundles/UI/Title.txt"]},
        {"name": "set", "timeout": 600, "assets": ["Assets/Bundles/UI/Title.txt"]}
    ]})";
    auto built = Build("timeouts.json");
    ASSERT_EQ(built.first, 0) << built.second;
    EXPECT_NE(built.second.find("none.bundle (1 assets, "), std::string::npos) << built.second;
    EXPECT_NE(built.second.find("AESStreamProcessorWithSeek, no time-out)"), std::string::npos)
        << built.second;
    EXPECT_NE(built.second.find("AESStreamProcessorWithSeek, time-out 600 s)"), std::string::npos)
        << built.second;
}

// Each build has a single mistake and must exit with 1. The file named is the one at fault: the
// layout for a bad path, time-out or encryption, but the asset itself when it cannot be read.
TEST_F(ContentBuildTest, BuildErrorsNameTheFile) {
    std::ofstream(data / "escape.json") << R"({"groups": [{"name": "x", "assets": ["../../etc/passwd"]}]})";
    auto escape = Build("escape.json");
    EXPECT_EQ(escape.first, 1);
    EXPECT_NE(escape.second.find("escape.json: asset path \"../../etc/passwd\" leaves the content folder"),
              std::string::npos)
        << escape.second;
    std::ofstream(data / "missing.json") << R"({"groups": [{"name": "x", "assets": ["nothing.bytes"]}]})";
    auto missing = Build("missing.json");
    EXPECT_EQ(missing.first, 1);
    EXPECT_NE(missing.second.find("nothing.bytes: cannot be read"), std::string::npos) << missing.second;
    std::ofstream(data / "timeout.json") << R"({"groups": [{"name": "x", "timeout": 100000}]})";
    auto timeout = Build("timeout.json");
    EXPECT_EQ(timeout.first, 1);
    EXPECT_NE(timeout.second.find("timeout.json: \"groups[0].timeout\" must be a number of seconds from 0 to "
                                  "86400, not 100000"),
              std::string::npos)
        << timeout.second;
    std::ofstream(data / "kind.json") << R"({"groups": [{"name": "x", "encryption": "Rot13"}]})";
    auto kind = Build("kind.json");
    EXPECT_EQ(kind.first, 1);
    EXPECT_NE(
        kind.second.find("kind.json: \"groups[0].encryption\" must be \"None\", \"AESStreamProcessor\" or "
                         "\"AESStreamProcessorWithSeek\", not \"Rot13\""),
        std::string::npos)
        << kind.second;
}

// The layout and the cipher settings are checked before anything is built: a misspelt key, a value
// of the wrong type or a syntax error fails naming the file and the key (or the line and column),
// and never echoes the file's text, which may hold keys.
TEST_F(ContentBuildTest, LayoutAndCipherSettingsAreCheckedKeyByKey) {
    // file chooses which of the two inputs receives text; message is what must follow that input's
    // name and a colon in the output. Indexes in messages count from zero, so the second group is
    // groups[1].
    struct Case {
        const char* file;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"layout", R"({"groups": [{"name": "code", "folder": ["Assets/Bundles/Code"]}]})",
         R"(unknown key "groups[0].folder")"},
        {"layout", R"({"group": []})", R"(unknown key "group")"},
        {"layout", R"({"groups": [{"name": "code", "remote": "yes"}]})",
         R"("groups[0].remote" must be true or false, not a text)"},
        {"layout", R"({"groups": [{"name": "code", "retryCount": 1.5}]})",
         R"("groups[0].retryCount" must be a whole number)"},
        {"layout", R"({"groups": [{"name": "code", "assets": [{"path": "x", "adress": "y"}]}]})",
         R"(unknown key "groups[0].assets[0].adress")"},
        {"layout", R"({"groups": [{"name": "code", "labels": ["a", 2]}]})",
         R"("groups[0].labels[1]" must be a text, not a number)"},
        {"layout", "{\"groups\": [\n  {\"name\": \"code\",, \"secret-looking\": 1}]}",
         "JSON syntax error at line 2, column 19"},
        {"layout", R"({"groups": [{"name": "code", "encryption": "AES"}]})",
         R"("groups[0].encryption" must be "None", "AESStreamProcessor" or "AESStreamProcessorWithSeek", not "AES")"},
        {"layout", R"({"groups": [{"name": "code", "timeout": 86401}]})",
         R"("groups[0].timeout" must be a number of seconds from 0 to 86400, not 86401)"},
        {"layout", R"({"groups": [{"name": "code/x"}]})", R"("groups[0].name" must be a plain name)"},
        {"layout", R"({"groups": [{"name": "code"}, {"name": "code"}]})",
         R"("groups[1].name" is "code", the name of groups[0] too)"},
        {"layout", R"({"groups": [{"name": "code", "assets": [{"path": "x", "kind": "blob"}]}]})",
         R"("groups[0].assets[0].kind" must be "raw", "text" or "scene", not "blob")"},
        {"ciphers", R"({"BundleAESKy": "ABCDEFGHIJKLMNOP"})", R"(unknown key "BundleAESKy")"},
        {"ciphers", R"({"BundleAESKey": 12})", R"("BundleAESKey" must be a text, not a number)"},
        {"ciphers", "{\"BundleSeekPassword\": \"hunter2-secret", "JSON syntax error at line 1, column 39"},
    };
    // All cases share one data folder, and each overwrites the file of the case before it.
    for (const Case& c : cases) {
        const bool layout = std::string(c.file) == "layout";
        const std::string name = layout ? "strict-layout.json" : "strict-ciphers.json";
        std::ofstream(data / name) << c.text;
        // A cipher case is paired with the valid layout from SetUp, so the failure can only come
        // from the cipher settings.
        auto built = layout ? Build(name) : Build("layout.json", name);
        EXPECT_EQ(built.first, 1) << c.text << "\n" << built.second;
        EXPECT_NE(built.second.find(name + ": " + c.message), std::string::npos) << c.text << "\n"
                                                                                 << built.second;
        // Both syntax-error cases carry the word "secret" in their text, one after the error and
        // one before it. Printing the offending line would therefore fail here. New case messages
        // must not contain that word.
        EXPECT_EQ(built.second.find("secret"), std::string::npos) << built.second;
        // Holds only while no earlier case has built successfully, since "out" is shared by the
        // whole loop.
        EXPECT_FALSE(fs::exists(data / "out/catalog.json")) << c.text;
    }
}

// Bundles enciphered with a built-in key get a warning naming the key (not its value); with keys of
// one's own there is none.
TEST_F(ContentBuildTest, BuildingWithTheBuiltInKeysWarns) {
    auto builtIn = Build();
    ASSERT_EQ(builtIn.first, 0) << builtIn.second;
    for (const char* key : {"BundleAESKey", "BundleSeekPassword", "BundleSeekSalt"})
        EXPECT_NE(builtIn.second.find(std::string("tessel-content: warning: bundles are enciphered with the "
                                                  "built-in default ") +
                                      key + ", which is public"),
                  std::string::npos)
            << builtIn.second;
    std::ofstream(data / "ciphers.json") << R"({"BundleAESKey": "ABCDEFGHIJKLMNOP",
        "BundleSeekPassword": "mine", "BundleSeekSalt": "00112233445566778899aabbccddeeff"})";
    // This build writes into the output folder that the first one has already filled, and must
    // still succeed.
    auto own = Build("layout.json", "ciphers.json");
    ASSERT_EQ(own.first, 0) << own.second;
    // Looks for any warning at all, which works because every group in this layout has assets and
    // so the empty-group warning cannot appear either.
    EXPECT_EQ(own.second.find("warning"), std::string::npos) << own.second;
}

// A group that publishes nothing (its folder still empty: the tables not compiled yet) is built, with
// a warning naming the group.
TEST_F(ContentBuildTest, AGroupWithoutAssetsWarns) {
    // The folder has to exist and stay empty, so that the group names a real folder which yields
    // no files.
    fs::create_directories(data / "content/Assets/Bundles/Config");
    std::ofstream(data / "empty.json") << R"({"groups": [
        {"name": "config", "folders": ["Assets/Bundles/Config"]},
        {"name": "code", "folders": ["Assets/Bundles/Code"]}]})";
    auto built = Build("empty.json");
    ASSERT_EQ(built.first, 0) << built.second;
    EXPECT_NE(built.second.find("tessel-content: warning: group \"config\" has no assets"), std::string::npos)
        << built.second;
    // The "code" group is the counter-check: its folder holds two files, so the warning must
    // single out the empty group.
    EXPECT_EQ(built.second.find("group \"code\" has no assets"), std::string::npos) << built.second;
}

}  // namespace
