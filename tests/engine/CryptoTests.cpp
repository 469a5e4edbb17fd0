// The engine's crypto primitives against vectors made independently: AES-128-ECB with the
// `openssl enc -aes-128-ecb` command line (zero padding written out by hand with -nopad, PKCS #7 as
// openssl's default), Base64 against RFC 4648, and the transform stream whatever the read and write
// sizes.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/crypto/Aes.h"
#include "engine/crypto/Base64.h"
#include "engine/crypto/CryptoStream.h"
#include "engine/crypto/Ed25519.h"
#include "engine/crypto/Sha256.h"
#include "engine/stream/MemoryStream.h"

namespace {

using Engine::Aes;
using Engine::Base64;
using Engine::CryptoException;
using Engine::CryptoStream;
using Engine::CryptoStreamMode;
using Engine::MemoryStream;
using Engine::PaddingMode;

std::vector<uint8_t> Hex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

Aes KeyedAes(PaddingMode padding) {
    Aes aes;
    aes.SetKey(Bytes("QTMRWZKPLNVXJSYU"));
    aes.Padding = padding;
    return aes;
}

// printf 'Tessel bundle 17!' + 15 NUL | openssl enc -aes-128-ecb -K 51544d52575a4b504c4e56584a535955 -nopad
const char* kZeroPadded = "afd843a7de8d3b7102d76b09f4001f997bf4f8a3e6f164f1da7b99169656ca60";
// printf 'Tessel bundle 17!' | openssl enc -aes-128-ecb -K 51544d52575a4b504c4e56584a535955
const char* kPkcs7 = "afd843a7de8d3b7102d76b09f4001f99eca3f99db118ad4583754687b4cd4868";

TEST(Aes, EcbMatchesOpensslForEachPadding) {
    auto plain = Bytes("Tessel bundle 17!");
    EXPECT_EQ(KeyedAes(PaddingMode::Zeros).Encrypt(plain), Hex(kZeroPadded));
    EXPECT_EQ(KeyedAes(PaddingMode::PKCS7).Encrypt(plain), Hex(kPkcs7));
    EXPECT_EQ(KeyedAes(PaddingMode::PKCS7).Decrypt(Hex(kPkcs7)), plain);
    auto zeros = KeyedAes(PaddingMode::Zeros).Decrypt(Hex(kZeroPadded));
    ASSERT_EQ(zeros.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(zeros.begin(), zeros.begin() + 17), plain);
    EXPECT_EQ(std::vector<uint8_t>(zeros.begin() + 17, zeros.end()), std::vector<uint8_t>(15, 0));

    EXPECT_EQ(KeyedAes(PaddingMode::Zeros).Encrypt(std::vector<uint8_t>(16, 'a')).size(), 16u);
    EXPECT_EQ(KeyedAes(PaddingMode::PKCS7).Encrypt(std::vector<uint8_t>(16, 'a')).size(), 32u);
    EXPECT_TRUE(KeyedAes(PaddingMode::Zeros).Encrypt({}).empty());
    EXPECT_THROW((void)KeyedAes(PaddingMode::None).Encrypt(plain), CryptoException);
}

TEST(Aes, BadKeysLengthsAndPaddingAreRefused) {
    Aes aes;
    EXPECT_THROW(aes.SetKey(Bytes("short")), CryptoException);
    EXPECT_THROW(aes.SetIV(Bytes("short")), CryptoException);
    auto pkcs = KeyedAes(PaddingMode::PKCS7);
    EXPECT_THROW((void)pkcs.Decrypt(std::vector<uint8_t>(17)), CryptoException);
    EXPECT_THROW((void)pkcs.Decrypt(Hex(kZeroPadded)), CryptoException)
        << "zero bytes are no PKCS #7 padding";
    EXPECT_THROW((void)pkcs.Decrypt({}), CryptoException);
}

TEST(Base64, MatchesTheRfcVectorsAndRefusesMalformedText) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(Base64::Encode(Bytes(plain)), text);
        EXPECT_EQ(Base64::Decode(text), Bytes(plain));
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(Base64::Decode(Base64::Encode(all)), all);
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm=v", "Zg==Zg==", "Zm9*"}) {
        EXPECT_THROW((void)Base64::Decode(bad), CryptoException) << bad;
    }
}

// Enciphers `plain` through a write stream with writes of the given sizes, deciphers it through a
// read stream with reads of the given sizes.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& plain, std::mt19937& random, size_t maxPiece) {
    auto aes = KeyedAes(PaddingMode::Zeros);
    auto sink = std::make_shared<MemoryStream>();
    {
        CryptoStream writer(sink, aes.CreateEncryptor(), CryptoStreamMode::Write);
        for (size_t at = 0; at < plain.size();) {
            size_t n = std::min<size_t>(plain.size() - at, random() % maxPiece + 1);
            writer.Write(std::span(plain).subspan(at, n));
            at += n;
        }
        writer.FlushFinalBlock();
        EXPECT_TRUE(writer.HasFlushedFinalBlock());
        EXPECT_THROW(writer.Write(Bytes("x")), Engine::NotSupportedException);
        EXPECT_EQ(sink->ToArray(), aes.Encrypt(plain)) << "the stream and the one-shot form agree";
        sink = std::make_shared<MemoryStream>(sink->TakeBuffer());
    }
    CryptoStream reader(sink, aes.CreateDecryptor(), CryptoStreamMode::Read);
    std::vector<uint8_t> out;
    for (;;) {
        std::vector<uint8_t> piece(random() % maxPiece + 1);
        size_t n = reader.Read(piece);
        if (n == 0) break;
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

TEST(CryptoStream, RoundTripsWhateverTheReadAndWriteSizes) {
    std::mt19937 random(11);
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 100u, 70000u}) {
        std::vector<uint8_t> plain(length);
        for (auto& b : plain)
            b = static_cast<uint8_t>(random());
        for (size_t maxPiece : {1u, 7u, 16u, 33u, 100000u}) {
            auto out = RoundTrip(plain, random, maxPiece);
            ASSERT_EQ(out.size(), (length + 15) / 16 * 16) << length << " / " << maxPiece;
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << length << " / " << maxPiece;
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(length), out.end(),
                                    [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST(CryptoStream, CannotSeekRefusesAPartialLastBlockAndDisposesItsBase) {
    auto aes = KeyedAes(PaddingMode::Zeros);
    auto base = std::make_shared<MemoryStream>(std::vector<uint8_t>(20, 1));  // a block and 4 bytes
    CryptoStream reader(base, aes.CreateDecryptor(), CryptoStreamMode::Read);
    EXPECT_FALSE(reader.CanSeek());
    EXPECT_FALSE(reader.CanWrite());
    EXPECT_THROW((void)reader.Length(), Engine::NotSupportedException);
    EXPECT_THROW(reader.SetPosition(0), Engine::NotSupportedException);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(reader.Read(buffer), 16u);
    EXPECT_THROW(reader.Read(buffer), Engine::IOException);
    reader.Dispose();
    EXPECT_TRUE(base->IsDisposed());

    auto sink = std::make_shared<MemoryStream>();
    auto strict = std::make_unique<CryptoStream>(sink, aes.CreateEncryptor(), CryptoStreamMode::Write,
                                                 PaddingMode::None);
    strict->Write(Bytes("abc"));
    EXPECT_THROW(strict->Dispose(), CryptoException);
    EXPECT_TRUE(sink->IsDisposed()) << "the base is released even when the last block fails";
}

TEST(Sha256, MatchesTheStandardVectorsWholeOrInPieces) {
    EXPECT_EQ(Engine::Sha256::Hex(Engine::Sha256::Compute(Bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Engine::Sha256::Hex(Engine::Sha256::Compute({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Engine::Sha256 sha;
    sha.Update(Bytes("a"));
    sha.Update(Bytes("bc"));
    EXPECT_EQ(sha.Finish(), Engine::Sha256::Compute(Bytes("abc")));
    EXPECT_EQ(sha.Finish(), Engine::Sha256::Compute({})) << "starts over";
}

// RFC 8032, section 7.1, test 1: the secret key, its public key and the signature of the empty message.
TEST(Ed25519, MatchesRfc8032AndRefusesAlteredSignatures) {
    auto pkcs8 = Hex("302e020100300506032b657004220420");
    auto seed = Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    pkcs8.insert(pkcs8.end(), seed.begin(), seed.end());
    auto key = Engine::Ed25519Key::FromPrivateKeyPem("-----BEGIN PRIVATE KEY-----\n" + Base64::Encode(pkcs8) +
                                                     "\n-----END PRIVATE KEY-----\n");
    auto expectedPublic = Hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto publicKey = key.PublicKey();
    EXPECT_EQ(std::vector<uint8_t>(publicKey.begin(), publicKey.end()), expectedPublic);
    auto signature = key.Sign({});
    EXPECT_EQ(std::vector<uint8_t>(signature.begin(), signature.end()),
              Hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
                  "f9b46bd25bf"
                  "5f0595bbe24655141438e7a100b"));

    auto verifier = Engine::Ed25519Key::FromPublicKeyBase64(Base64::Encode(expectedPublic));
    EXPECT_FALSE(verifier.HasPrivateKey());
    EXPECT_TRUE(verifier.Verify({}, signature));
    auto message = Bytes("catalog bytes");
    auto signed2 = key.Sign(message);
    EXPECT_TRUE(verifier.Verify(message, signed2));
    auto altered = signed2;
    altered[10] ^= 1;
    EXPECT_FALSE(verifier.Verify(message, altered));
    EXPECT_FALSE(verifier.Verify(Bytes("catalog bytez"), signed2));
    EXPECT_FALSE(verifier.Verify(message, std::span(signed2).first(63)));
    EXPECT_THROW((void)verifier.Sign(message), CryptoException);
    EXPECT_THROW(Engine::Ed25519Key::FromPublicKeyBase64("not base64!"), CryptoException);
    EXPECT_THROW(Engine::Ed25519Key::FromPublicKeyBase64(Base64::Encode(Bytes("short"))), CryptoException);
    EXPECT_THROW(Engine::Ed25519Key::FromPrivateKeyPem("garbage"), CryptoException);

    // A generated key round-trips through its PEM forms.
    auto fresh = Engine::Ed25519Key::Generate();
    auto again = Engine::Ed25519Key::FromPrivateKeyPem(fresh.PrivateKeyPem());
    EXPECT_EQ(again.PublicKey(), fresh.PublicKey());
    EXPECT_TRUE(fresh.Verify(message, again.Sign(message)));
}

}  // namespace
