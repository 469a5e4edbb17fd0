// The remote configuration document: the round trip with the publishing tool's format, the required
// download servers in their order, and a clear error for every kind of broken body.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/crypto/Aes.h"
#include "engine/crypto/Base64.h"
#include "launcher/CryptoHelper.h"
#include "launcher/VersionConfig.h"
#include "runtime/core/Exceptions.h"

namespace BM {
namespace {

using ::testing::HasSubstr;

// Drives DecodeConfigDocument and the CryptoHelper beneath it. A test builds a body whose "data"
// member carries enciphered Base64 text, decodes it, then looks at the fields or at the exception
// message. The AES key lives in static CryptoHelper state, so the fixture sets it before a test
// and clears it afterwards. Most bodies come from Document(), while two are enciphered directly
// with Engine::Aes: one to be independent of CryptoHelper, one to use another key. TestKey has
// exactly 16 characters, the length the key check accepts.
constexpr const char* TestKey = "Tessel0Config0K1";

class ConfigDocument : public ::testing::Test {
protected:
    void SetUp() override { CryptoHelper::SetAesKey(TestKey); }
    void TearDown() override { CryptoHelper::SetAesKey(""); }

    // Wraps inner text in a valid envelope under the key from SetUp, so a test can break the inner
    // document alone. Plain concatenation is enough because Base64 has no character that JSON must
    // escape.
    static std::string Document(const std::string& inner) {
        return "{\"data\":\"" + CryptoHelper::Encrypt(inner) + "\"}";
    }
};

TEST_F(ConfigDocument, DecodesWhatTheToolPublishesAndKeepsTheTextUnchanged) {
    // Enciphered independently of CryptoHelper, as tessel-content config encrypt does.
    const std::string inner =
        R"({"HotFixUrlOurer":"http://o/","HotFixUrlInner":"http://i/","HotFixUrlDebug":"http://d/",)"
        R"("InnerServerIp":"10.0.0.2","OurerHotfixSwitch":"1","Unknown":5,"HotFixUrl":"http://h/"})";
    Engine::Aes aes;
    // The span takes 16 bytes and so leaves out the string's terminating zero.
    aes.SetKey(std::span(reinterpret_cast<const uint8_t*>(TestKey), 16));
    aes.Padding = Engine::PaddingMode::PKCS7;
    const std::string body = "{\"data\":\"" +
                             Engine::Base64::Encode(aes.Encrypt(
                                 std::span(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()))) +
                             "\"}";

    const DecodedConfigDocument decoded = DecodeConfigDocument(body);
    // The text must come back byte for byte, including the key the config does not know and its
    // number value, so decoding may not rebuild the JSON from the parsed fields.
    EXPECT_EQ(decoded.json, inner);
    EXPECT_EQ(decoded.config.HotFixUrlOurer, "http://o/");
    EXPECT_EQ(decoded.config.HotFixUrlInner, "http://i/");
    EXPECT_EQ(decoded.config.HotFixUrlDebug, "http://d/");
    EXPECT_EQ(decoded.config.InnerServerIp, "10.0.0.2");
    EXPECT_EQ(decoded.config.OurerHotfixSwitch, "1");
    EXPECT_EQ(decoded.config.HotFixUrl, "http://h/");
    EXPECT_EQ(decoded.config.DebugServerIp, "");
    // An empty name means that no required server is missing.
    EXPECT_EQ(decoded.config.FirstMissingDownloadServer(), "");
}

// Only the first gap is reported. With Ourer and Inner empty and Debug absent, the answer is
// HotFixUrlDebug; an absent key counts the same as an empty one, and "hotfixurlourer" does not
// stand in for HotFixUrlOurer.
TEST_F(ConfigDocument, RequiredDownloadServersAreTestedDebugInnerOurer) {
    struct Case {
        const char* inner;
        const char* missing;
    } cases[] = {
        {R"({"HotFixUrlOurer":"o","HotFixUrlInner":"i","HotFixUrlDebug":""})", "HotFixUrlDebug"},
        {R"({"HotFixUrlOurer":"","HotFixUrlInner":""})", "HotFixUrlDebug"},
        {R"({"HotFixUrlOurer":"","HotFixUrlDebug":"d"})", "HotFixUrlInner"},
        {R"({"HotFixUrlInner":"i","HotFixUrlDebug":"d"})", "HotFixUrlOurer"},
        {R"({"hotfixurlourer":"o","HotFixUrlInner":"i","HotFixUrlDebug":"d"})", "HotFixUrlOurer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeConfigDocument(Document(c.inner)).config.FirstMissingDownloadServer(), c.missing)
            << c.inner;
    }
}

TEST_F(ConfigDocument, DecryptGivesNothingForEmptyOrAbsentContent) {
    // The key is set here, so these results come from the content alone: nothing to decrypt is no
    // error.
    EXPECT_EQ(CryptoHelper::Decrypt(std::nullopt), std::nullopt);
    EXPECT_EQ(CryptoHelper::Decrypt(std::string()), std::nullopt);
}

TEST_F(ConfigDocument, BrokenBodiesFailWithAClearMessage) {
    Engine::Aes otherKey;
    otherKey.SetKey(std::span(reinterpret_cast<const uint8_t*>("AnotherKey012345"), 16));
    const std::string inner = R"({"HotFixUrlOurer":"o"})";
    const std::string wrongKey = "{\"data\":\"" +
                                 Engine::Base64::Encode(otherKey.Encrypt(std::span(
                                     reinterpret_cast<const uint8_t*>(inner.data()), inner.size()))) +
                                 "\"}";
    struct Case {
        std::string body;
        // A part of the expected message. The rows follow the decoding steps from the outer JSON
        // to the inner field types. "QUJD" is valid Base64 but carries three bytes, less than one
        // 16-byte AES block; 65 brackets go one past the nesting limit of 64.
        const char* message;
    } cases[] = {
        {"<html>404</html>", "is not JSON"},
        {"", "is not JSON"},
        {"[1,2]", "is not a JSON object"},
        {"{}", "has no \"data\""},
        {R"({"data":""})", "has no \"data\""},
        {R"({"data":7})", "\"data\" is not a text"},
        {R"({"data":"not base64!"})", "is not Base64"},
        {R"({"data":"QUJD"})", "does not decrypt"},
        {wrongKey, "does not decrypt"},
        {Document("\xff\xfe"), "not UTF-8"},
        {Document("not json"), "decrypted configuration document is not JSON"},
        // The decrypted text is never quoted: only the place of the error.
        {Document("{\"HotFixUrlOurer\":\"http://hidden.example/\n"),
         "decrypted configuration document is not JSON: syntax error at line 2, column 0"},
        {Document(std::string(65, '[')),
         "decrypted configuration document is not JSON: nested deeper than 64"},
        {Document("[]"), "decrypted configuration document is not a JSON object"},
        {Document(R"({"HotFixUrlDebug":3})"), "\"HotFixUrlDebug\" is not a text"},
    };
    for (const Case& c : cases) {
        try {
            (void)DecodeConfigDocument(c.body);
            ADD_FAILURE() << "decoded: " << c.body;
        } catch (const ET::ArgumentException& e) {
            // Only ArgumentException is caught, so a failure that escapes as another type, such as
            // the JSON library's own, fails the test.
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.body;
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("hidden.example")));
        }
    }
}

TEST_F(ConfigDocument, TheKeyIsCheckedAndNeverShownInErrors) {
    // The bad keys have 5 characters, 17 characters, and 16 characters with hyphens among them, so
    // both the length and the character set are tested.
    for (const char* bad : {"short", "Tessel0Config0K1x", "Tessel-Config-K1"}) {
        try {
            CryptoHelper::SetAesKey(bad);
            ADD_FAILURE() << bad;
        } catch (const ET::ArgumentException& e) {
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(bad)));
        }
    }
    CryptoHelper::SetAesKey("");
    EXPECT_FALSE(CryptoHelper::HasAesKey());
    // Without a key, content that is present throws, unlike the empty content above, which gives
    // nothing.
    EXPECT_THROW((void)CryptoHelper::Decrypt(std::string("QUJD")), ET::ArgumentException);
}

}  // namespace
}  // namespace BM
