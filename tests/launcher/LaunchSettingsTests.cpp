// The launch-settings file: every key read by its exact name, the defaults of a fresh launcher, the
// errors that name the file and the key, and paths beside the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/EngineTestSupport.h"
#include "engine/catalog/ContentCatalog.h"
#include "engine/crypto/Ed25519.h"
#include "launcher/LaunchSettings.h"
#include "launcher/SdkDataAnalysisCustomEvent.h"

namespace ET {
namespace {

using nlohmann::json;

// Checks launch settings through two entry points. FromJson turns parsed JSON into settings and
// starts its errors with the origin it is given; Load reads a file, uses the file's path as that
// origin and resolves relative paths against its folder. Tests of Load write their files into a
// temporary folder and often rewrite one file between calls, so each write must be closed before
// the next Load. ErrorOf serves the tables of bad documents: it returns the message of the
// invalid_argument, or "(no error)", which matches no expected text, so a document accepted by
// mistake fails its row.
std::string ErrorOf(const json& document, const std::string& origin = "client.json") {
    try {
        (void)LaunchSettings::FromJson(document, origin);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(LaunchSettings, AnEmptyFileKeepsTheDefaultsOfAFreshLauncher) {
    const LaunchSettings s = LaunchSettings::FromJson(json::object());
    EXPECT_EQ(s.CodeMode, CodeMode::Builtin);
    EXPECT_EQ(s.ServerMode, ServerMode::Outer);
    EXPECT_TRUE(s.BeUseSDK);
    EXPECT_TRUE(s.BeUseRuntimeDialogHelper);
    EXPECT_FALSE(s.BeUseServerSellect || s.BeIgnoreCheckAddressablesUpdate || s.BeShowNetworkPauseBtn ||
                 s.isAly);
    EXPECT_TRUE(s.BeUseDedbugTool);
    EXPECT_EQ(s.LogLevel, 3);
    EXPECT_EQ(s.ErrorLogPort, 3001);
    EXPECT_EQ(s.LoginPort, 3001);
    EXPECT_EQ(s.LogicFolder, "./Temp/Bin/Debug");
    // The placeholder stays in the setting as it is; FromJson does not fill it in.
    EXPECT_EQ(s.RemoteCatalogUrl, "{BundleServerUrl}/catalog.json");
}

// The modes, switches, log level and ports all differ from the defaults checked in the test above,
// so a key that was accepted but not stored would show up here. The two ports also take the ends
// of their range, 65535 and 1.
TEST(LaunchSettings, ReadsEveryKeyByItsFieldName) {
    const LaunchSettings s = LaunchSettings::FromJson(json::parse(R"({
        "CodeMode": 4, "ServerMode": 1, "BeUseSDK": false, "BeUseRuntimeDialogHelper": false,
        "BeUseServerSellect": true, "BeIgnoreCheckAddressablesUpdate": true, "BeShowNetworkPauseBtn": true,
        "LogLevel": 4, "isAly": true, "BeUseDedbugTool": false, "DataFolder": "/data",
        "Hosts": {"Scheme": "http://", "ReleaseDownloadHost": "cdn.example:81"},
        "ConfigDocumentKey": "Abcdefgh12345678", "CaFile": "/ca.pem", "RemoteCatalogUrl": "http://c/x.json",
        "CatalogPublicKey": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
        "BundleAESKey": "Bk34567890123456", "BundleSeekPassword": "bp",
        "BundleSeekSalt": "00112233445566778899aabbccddeeff",
        "ConfigDocumentTimeout": 40, "MaxConfigDocumentBytes": 2048,
        "ErrorLogHosts": {"Inner": "10.0.0.2", "Debug": "[::1]:8080"}, "ErrorLogPort": 65535, "LoginPort": 1,
        "AnalyticsTokensFile": "/tokens.json", "AnalyticsEndpoint": "http://a/", "BuiltinModulesFolder": "/m",
        "LogicFolder": "/logic", "LogFile": "/client.log"})"));
    EXPECT_EQ(s.CodeMode, CodeMode::Interpreted);
    EXPECT_EQ(s.ServerMode, ServerMode::Inner);
    EXPECT_FALSE(s.BeUseSDK || s.BeUseRuntimeDialogHelper || s.BeUseDedbugTool);
    EXPECT_TRUE(s.BeUseServerSellect && s.BeIgnoreCheckAddressablesUpdate && s.BeShowNetworkPauseBtn &&
                s.isAly);
    EXPECT_EQ(s.LogLevel, 4);
    EXPECT_EQ(s.DataFolder, "/data");
    EXPECT_EQ(s.Hosts.Scheme, "http://");
    EXPECT_EQ(s.Hosts.ReleaseDownloadHost, "cdn.example:81");
    EXPECT_EQ(s.Hosts.DevelopmentStorageHost, NetworkHosts{}.DevelopmentStorageHost);  // untouched key
    EXPECT_EQ(s.ConfigDocumentKey, "Abcdefgh12345678");
    EXPECT_EQ(s.CaFile, "/ca.pem");
    EXPECT_EQ(s.RemoteCatalogUrl, "http://c/x.json");
    EXPECT_EQ(s.CatalogPublicKey, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    // Joining the three bundle values compares them at once and still catches two of them being
    // swapped.
    EXPECT_EQ(s.BundleAESKey + s.BundleSeekPassword + s.BundleSeekSalt,
              "Bk34567890123456bp00112233445566778899aabbccddeeff");
    EXPECT_EQ(s.ConfigDocumentTimeout, 40);
    EXPECT_EQ(s.MaxConfigDocumentBytes, 2048);
    // The map is ordered by key, so the order in the document does not matter. Outer is not named
    // and gets no entry.
    EXPECT_EQ(s.ErrorLogHosts,
              (std::map<std::string, std::string>{{"Debug", "[::1]:8080"}, {"Inner", "10.0.0.2"}}));
    EXPECT_EQ(s.ErrorLogPort, 65535);
    EXPECT_EQ(s.LoginPort, 1);
    EXPECT_EQ(s.AnalyticsTokensFile, "/tokens.json");
    EXPECT_EQ(s.AnalyticsEndpoint, "http://a/");
    EXPECT_EQ(s.BuiltinModulesFolder, "/m");
    EXPECT_EQ(s.LogicFolder, "/logic");
    EXPECT_EQ(s.LogFile, "/client.log");
}

TEST(LaunchSettings, TheModesTakeTheirNamesAsWellAsTheirNumbers) {
    // Each row sets both modes. The last one uses numbers, where 3 is Reload and 2 is Debug; the
    // code modes are numbered 1, 3 and 4, so a number is not a position in the list of names.
    struct Case {
        const char* document;
        CodeMode code;
        ServerMode server;
    } cases[] = {
        {R"({"CodeMode": "Builtin", "ServerMode": "Outer"})", CodeMode::Builtin, ServerMode::Outer},
        {R"({"CodeMode": "Reload", "ServerMode": "Inner"})", CodeMode::Reload, ServerMode::Inner},
        {R"({"CodeMode": "Interpreted", "ServerMode": "Debug"})", CodeMode::Interpreted, ServerMode::Debug},
        {R"({"CodeMode": 3, "ServerMode": 2})", CodeMode::Reload, ServerMode::Debug},
    };
    for (const Case& c : cases) {
        const LaunchSettings s = LaunchSettings::FromJson(json::parse(c.document));
        EXPECT_EQ(s.CodeMode, c.code) << c.document;
        EXPECT_EQ(s.ServerMode, c.server) << c.document;
    }
}

TEST(LaunchSettings, TheCatalogKeyIsCheckedAndTakesEveryFormKeygenGives) {
    EngineTest::TempFolder folder;
    const Engine::Ed25519Key key = Engine::Ed25519Key::Generate();
    std::filesystem::create_directories(folder / "conf" / "keys");
    std::ofstream(folder / "conf" / "keys" / "catalog-signing.pub") << key.PublicKeyPem();
    std::ofstream(folder / "conf" / "keys" / "notakey.pub") << "hello";
    // The settings file sits in conf, so "keys/catalog-signing.pub" is found only if the path is
    // taken from the file's folder and not from the working directory.
    const auto file = folder / "conf" / "client.json";
    // Goes through Load and not FromJson because a relative key path needs the settings file's
    // folder.
    const auto load = [&](const std::string& value) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Load opens it. Building the text with dump() escapes the line breaks of
        // a PEM value, which a JSON string may not hold raw.
        std::ofstream(file, std::ios::trunc) << json{{"CatalogPublicKey", value}}.dump();
        return LaunchSettings::Load(file).CatalogPublicKey;
    };
    // The Base64 keygen prints and the PEM text are kept as they are; the .pub file's path (beside
    // the settings file) becomes the file's text. Each verifies a signature of that key.
    const std::string message = "catalog";
    const std::vector<uint8_t> bytes(message.begin(), message.end());
    const auto signature = key.Sign(bytes);
    std::string hexSignature;
    // VerifySignature takes the signature as hexadecimal text. Two digits per byte keep the
    // leading zero: 0x0a must give "0a", since a lone "a" would shift all the digits after it.
    for (uint8_t b : signature)
        hexSignature += fmt::format("{:02x}", b);
    // The forms are the Base64 key, the PEM text, a relative path and an absolute path. A fresh
    // key is generated on each run, so the signature check compares behaviour and needs no fixed
    // text.
    for (const std::string& form :
         {key.PublicKeyBase64(), key.PublicKeyPem(), std::string("keys/catalog-signing.pub"),
          (folder / "conf" / "keys" / "catalog-signing.pub").string()}) {
        const std::string loaded = load(form);
        EXPECT_TRUE(Engine::ContentCatalog::VerifySignature(bytes, hexSignature, loaded)) << form;
    }
    // Base64 is not converted to PEM, while the path in the next check is replaced by the text of
    // its file.
    EXPECT_EQ(load(key.PublicKeyBase64()), key.PublicKeyBase64());
    EXPECT_EQ(load("keys/catalog-signing.pub"), key.PublicKeyPem());
    // An empty value is accepted and stays empty; it is not taken as a malformed key.
    EXPECT_EQ(load(""), "");

    struct Case {
        // The values fail for different reasons: a text too short, a key without its first four
        // Base64 characters and so three of its 32 bytes short, the PEM of a private key, a path
        // to no file, and a file that holds no key. The path errors show the resolved path, not
        // the relative one that was written.
        std::string value;
        std::string error;
    } cases[] = {
        {"pk", "\"CatalogPublicKey\": expected the Base64 key that tessel-content keygen prints"},
        {key.PublicKeyBase64().substr(4), "expected the Base64 key"},
        {key.PrivateKeyPem(), "\"CatalogPublicKey\": PEM text, but not an Ed25519 public key"},
        {"keys/missing.pub", "(no such file: " + (folder / "conf" / "keys" / "missing.pub").string() + ")"},
        {"keys/notakey.pub",
         "the file " + (folder / "conf" / "keys" / "notakey.pub").string() + " holds no Ed25519 public key"},
    };
    for (const Case& c : cases) {
        try {
            (void)load(c.value);
            ADD_FAILURE() << "accepted: " << c.value;
        } catch (const std::invalid_argument& e) {
            const std::string error = e.what();
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // rfind from position 0 can match only at the start, so this asks that the message
            // begins with the settings file's path.
            EXPECT_EQ(error.rfind(file.string() + ": ", 0), 0u) << error;
            // Nothing but a path is ever quoted: a private key pasted here stays out of the message.
            if (c.value.find('/') == std::string::npos) {
                EXPECT_EQ(error.find(c.value), std::string::npos) << error;
            }
        }
    }
}

TEST(LaunchSettings, ASyntaxErrorNamesItsPlaceAndNeverTheTextBesideIt) {
    EngineTest::TempFolder folder;
    const auto file = folder / "client.json";
    // The JSON library's own message quotes what it read last: here the key, up to the error.
    const struct {
        const char* text;
        const char* place;
    } cases[] = {
        {"{\n  \"LogLevel\": 3,\n  \"ConfigDocumentKey\": \"Zq9SECRETkey0001\n}", "line 4, column 0"},
        {"{\"BundleSeekPassword\": \"Zq9SECRETkey0001\" \"LogLevel\": 3}", "line 1, column 52"},
        {"{\"BundleAESKey\": \"Zq9SECRETkey0001\\q\"}", "line 1, column 36"},
    };
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.text;
        try {
            (void)LaunchSettings::Load(file);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const std::invalid_argument& e) {
            // The whole message is compared, so nothing quoted from the file can follow the place.
            EXPECT_EQ(std::string(e.what()), file.string() + ": not JSON: syntax error at " + c.place);
            EXPECT_EQ(std::string(e.what()).find("Zq9SECRET"), std::string::npos);
        }
    }
    // The analytics tokens file holds account configuration: the same holds there.
    std::ofstream(folder / "tokens.json") << "{\"SessionBegin\": \"k3y9tk\n\"}";
    const std::string error = SdkDataAnalysisCustomEvent::LoadTokens(folder / "tokens.json");
    EXPECT_EQ(error, "the tokens file " + (folder / "tokens.json").string() +
                         " is not JSON: syntax error at line 2, column 0");
}

TEST(LaunchSettings, ABadKeyOrValueIsAnErrorNamingTheFileAndTheKey) {
    // Each document holds one mistake, so the message can only be about that one. The error is a
    // part of the message, and rows that begin with "client.json" also check the prefix.
    struct Case {
        const char* document;
        const char* error;
    };
    // Types are strict: 1 is no boolean and 3.0 is no whole number. The port 18446744073709551615
    // is the largest unsigned 64-bit value and must be reported as written, not wrapped to -1.
    // "Abcdefgh1234567!" has the right length and fails on its last character, and the first bad
    // salt has 16 digits where 32 are needed.
    const Case cases[] = {
        {R"({"BeUseSdk": true})", "client.json: unknown key \"BeUseSdk\""},
        {R"({"BeUseSDK": 1})", "client.json: \"BeUseSDK\": expected true or false"},
        {R"({"CodeMode": 2})",
         "client.json: \"CodeMode\": 2 is not one of 1, 3, 4 (Builtin, Reload, Interpreted)"},
        {R"({"CodeMode": "Compiled"})",
         "client.json: \"CodeMode\": expected one of Builtin, Reload, Interpreted (or 1, 3, 4)"},
        {R"({"CodeMode": "builtin"})", "\"CodeMode\": expected one of Builtin, Reload, Interpreted"},
        {R"({"CodeMode": true})", "\"CodeMode\": expected one of Builtin, Reload, Interpreted"},
        {R"({"ServerMode": 3})",
         "client.json: \"ServerMode\": 3 is not one of 0, 1, 2 (Outer, Inner, Debug)"},
        {R"({"ServerMode": -1})", "client.json: \"ServerMode\": -1 is not one of 0, 1, 2"},
        {R"({"ServerMode": "Release"})", "\"ServerMode\": expected one of Outer, Inner, Debug (or 0, 1, 2)"},
        {R"({"ConfigDocumentTimeout": 0})", "\"ConfigDocumentTimeout\": 0 is out of range 1..3600"},
        {R"({"MaxConfigDocumentBytes": 10})",
         "\"MaxConfigDocumentBytes\": 10 is out of range 1024..1073741824"},
        {R"({"LogLevel": 0})", "client.json: \"LogLevel\": 0 is out of range 1..4"},
        {R"({"LogLevel": 3.0})", "client.json: \"LogLevel\": expected a whole number"},
        {R"({"ErrorLogPort": 0})", "client.json: \"ErrorLogPort\": 0 is out of range 1..65535"},
        {R"({"LoginPort": 65536})", "client.json: \"LoginPort\": 65536 is out of range 1..65535"},
        {R"({"LoginPort": 18446744073709551615})", "\"LoginPort\": 18446744073709551615 is out of range"},
        {R"({"DataFolder": 5})", "client.json: \"DataFolder\": expected a text"},
        {R"({"Hosts": "h"})", "client.json: \"Hosts\": expected an object"},
        {R"({"Hosts": {"Host": "h"}})", "client.json: \"Hosts\": unknown key \"Host\""},
        {R"({"Hosts": {"Scheme": 1}})", "client.json: \"Hosts\": \"Scheme\": expected a text"},
        {R"({"ErrorLogHosts": {"outer": "h"}})", "client.json: \"ErrorLogHosts\": unknown key \"outer\""},
        // A host must not reach into the path or the query of the address it goes into.
        {R"({"ErrorLogHosts": {"Outer": "h/x?y"}})", "\"ErrorLogHosts\": \"Outer\": expected a host name"},
        {R"({"ErrorLogHosts": {"Inner": ""}})", "\"ErrorLogHosts\": \"Inner\": expected a host name"},
        {R"({"Hosts": {"ReleaseDownloadHost": "a@b"}})",
         "\"Hosts\": \"ReleaseDownloadHost\": expected a host"},
        {R"({"Hosts": {"Scheme": "ftp://"}})", "\"Hosts\": \"Scheme\": expected \"https://\" or \"http://\""},
        {R"({"ConfigDocumentKey": "short"})",
         "client.json: \"ConfigDocumentKey\": expected 16 ASCII letters"},
        {R"({"ConfigDocumentKey": "Abcdefgh1234567!"})", "\"ConfigDocumentKey\": expected 16 ASCII letters"},
        // The bundle keys the content was built with: a wrong one is found here, not at boot.
        {R"({"BundleAESKey": "short"})", "client.json: \"BundleAESKey\": BundleAESKey must be 16 ASCII"},
        {R"({"BundleAESKey": 16})", "client.json: \"BundleAESKey\": expected a text"},
        {R"({"BundleSeekSalt": "0f1e2d3c4b5a6978"})",
         "client.json: \"BundleSeekSalt\": BundleSeekSalt must be 32 hexadecimal digits"},
        {R"({"BundleSeekSalt": "zz1e2d3c4b5a69788796a5b4c3d2e1f0"})",
         "\"BundleSeekSalt\": BundleSeekSalt must be 32"},
        {R"([1])", "client.json: expected a JSON object of settings"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(json::parse(c.document));
        EXPECT_NE(error.find(c.error), std::string::npos) << c.document << " gave: " << error;
    }
    // A secret never appears in the message.
    EXPECT_EQ(ErrorOf(json::parse(R"({"ConfigDocumentKey": "TopSecretKey"})")).find("TopSecret"),
              std::string::npos);
    // With an empty origin the message starts with "launch settings", so it still says what was
    // being read.
    EXPECT_EQ(ErrorOf(json::parse(R"({"x": 1})"), ""), "launch settings: unknown key \"x\"");
}

TEST(LaunchSettings, LoadResolvesRelativePathsAgainstTheFilesFolderAndNamesTheFileOnFailure) {
    EngineTest::TempFolder folder;
    std::filesystem::create_directories(folder / "conf");
    const auto file = folder / "conf" / "client.json";
    // Opening an ofstream without further flags empties the file, so the later writes to this same
    // path replace the document and leave nothing of the longer one.
    std::ofstream(file) << R"({"LogFile": "logs/client.log", "CaFile": "../ca.pem", "DataFolder": "/abs",
                              "LogicFolder": "", "ServerMode": 2})";
    const LaunchSettings s = LaunchSettings::Load(file);
    EXPECT_EQ(s.LogFile, folder / "conf" / "logs" / "client.log");
    // The ".." is folded away: conf/../ca.pem must come out as ca.pem in the parent folder,
    // because path comparison goes element by element and would tell the two spellings apart.
    EXPECT_EQ(s.CaFile, folder / "ca.pem");
    EXPECT_EQ(s.DataFolder, "/abs");
    EXPECT_EQ(s.LogicFolder, "");  // empty stays empty
    EXPECT_EQ(s.BuiltinModulesFolder, "");
    EXPECT_EQ(s.ServerMode, ServerMode::Debug);

    // A default the file does not name is left as it is.
    std::ofstream(file) << "{}";
    // Only paths named in the file are resolved. This default stays relative, without the folder
    // of the settings file in front of it.
    EXPECT_EQ(LaunchSettings::Load(file).LogicFolder, "./Temp/Bin/Debug");

    std::ofstream(file) << R"({"LogLevel": 9})";
    // The inner try checks the message and rethrows, so EXPECT_THROW can still check the type; a
    // Load that did not throw would fail the outer check.
    EXPECT_THROW(
        {
            try {
                (void)LaunchSettings::Load(file);
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), file.string() + ": \"LogLevel\": 9 is out of range 1..4");
                throw;
            }
        },
        std::invalid_argument);
    std::ofstream(file) << "{\"LogLevel\": ";
    try {
        (void)LaunchSettings::Load(file);
        ADD_FAILURE() << "truncated JSON was read";
    } catch (const std::invalid_argument& e) {
        // Only the start is compared, as this test leaves the exact place of the error open.
        EXPECT_EQ(std::string(e.what()).rfind(file.string() + ": not JSON", 0), 0u) << e.what();
    }
    try {
        (void)LaunchSettings::Load(folder / "conf");
        ADD_FAILURE() << "a folder was read";
    } catch (const std::invalid_argument& e) {
        // A folder gets a message of its own, apart from the "cannot be read" that a missing file
        // gives below.
        EXPECT_EQ(std::string(e.what()), (folder / "conf").string() + ": is a folder, not a settings file");
    }
    try {
        (void)LaunchSettings::Load(folder / "missing.json");
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), (folder / "missing.json").string() + ": cannot be read");
    }
}

}  // namespace
}  // namespace ET
