// config: the remote configuration document. `encrypt` takes the inner JSON text and writes the
// document the client fetches: {"data": Base64 of AES-128-ECB with PKCS #7 padding of the text's
// UTF-8 bytes}. `decrypt` does the reverse. The key is the 16-letter AES key shared with the client
// (ASCII letters and digits); it comes from --key-file or the environment variable
// TESSEL_CONFIG_AES_KEY, so that it stays out of the shell history and the process list.

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "WholeFile.h"
#include "engine/crypto/Aes.h"
#include "engine/crypto/Base64.h"

namespace TesselContent {

namespace {

// Shared by both sub-commands, of which one runs. An empty keyFile means that the key is taken
// from the environment.
struct ConfigOptions {
    std::string keyFile;
    std::string input;
    std::string output;
};

// Opened as binary so that the bytes reach the cipher or the parser unchanged. An empty file gives
// an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the cipher from exactly 16 one-byte characters, the key size of AES-128. `source` tells
// where the key came from, and the error names that but not the key. The cast is needed because
// isalnum is undefined for negative char values.
Engine::Aes AesOf(const std::string& key, const std::string& source) {
    bool valid = key.size() == 16;
    for (char c : key)
        valid = valid && std::isalnum(static_cast<unsigned char>(c));
    if (!valid) throw std::runtime_error("The key in " + source + " must be 16 ASCII letters and digits");
    Engine::Aes aes;
    aes.SetKey(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    aes.Padding = Engine::PaddingMode::PKCS7;
    return aes;
}

// PKCS #7 adds 1 to 16 bytes, a whole block when the text already fills its last one: texts of 16
// and of 20 bytes both become 32 bytes, which Base64 turns into 44 characters.
std::string Encipher(Engine::Aes& aes, const std::string& text) {
    auto enciphered = aes.Encrypt(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    nlohmann::ordered_json document;
    document["data"] = Engine::Base64::Encode(enciphered);
    return document.dump() + "\n";
}

bool IsWebAddress(const std::string& url) {
    std::string lower;
    for (char c : url.substr(0, 8))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (lower.starts_with("http://") && url.size() > 7) ||
           (lower.starts_with("https://") && url.size() > 8);
}

// The key file wins when both sources are given; the environment variable is then not read at all.
Engine::Aes LoadKey(const ConfigOptions& options) {
    std::string key;
    std::string source;
    if (!options.keyFile.empty()) {
        key = ReadFile(options.keyFile);
        source = options.keyFile;
    } else if (const char* env = std::getenv("TESSEL_CONFIG_AES_KEY")) {
        key = env;
        source = "TESSEL_CONFIG_AES_KEY";
    } else {
        throw std::runtime_error("No key: give --key-file FILE or set TESSEL_CONFIG_AES_KEY");
    }
    // Drops the line end that editors, and init, put after the key. A leading space stays and
    // makes AesOf refuse the key.
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
        key.pop_back();
    return AesOf(key, source);
}

int Encrypt(const ConfigOptions& options) {
    auto aes = LoadKey(options);
    std::string text = ReadFile(options.input);
    // With exceptions off, bad JSON comes back as a discarded value. The parsed value serves the
    // checks only: `text` itself is enciphered, so its spacing and key order survive a round trip.
    nlohmann::json inner = nlohmann::json::parse(text, nullptr, false);
    if (inner.is_discarded() || !inner.is_object()) {
        throw std::runtime_error(options.input + " is not a JSON object");
    }
    // The client refuses a document whose download servers are missing or not web addresses.
    for (const char* key : {"HotFixUrlOurer", "HotFixUrlInner", "HotFixUrlDebug"}) {
        // The type is tested before get, which would throw on a number. These findings only warn;
        // the document is still written.
        auto it = inner.find(key);
        if (it == inner.end() || !it->is_string() || it->get<std::string>().empty()) {
            std::fprintf(stderr,
                         "tessel-content: warning: %s has no \"%s\"; the client refuses such a document\n",
                         options.input.c_str(), key);
        } else if (!IsWebAddress(it->get<std::string>())) {
            std::fprintf(stderr,
                         "tessel-content: warning: %s: \"%s\" is not an http:// or https:// address; the "
                         "client refuses such a document\n",
                         options.input.c_str(), key);
        }
    }
    Tessel::WriteWholeFile(options.output, Encipher(aes, text));
    std::printf("wrote %s\n", options.output.c_str());
    return 0;
}

int Decrypt(const ConfigOptions& options) {
    auto aes = LoadKey(options);
    nlohmann::json document = nlohmann::json::parse(ReadFile(options.input), nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("data") ||
        !document["data"].is_string()) {
        throw std::runtime_error(options.input + " is not a configuration document ({\"data\": \"...\"})");
    }
    std::vector<uint8_t> plain;
    try {
        // A wrong key mostly shows up as broken padding after deciphering, hence the question in
        // the message.
        plain = aes.Decrypt(Engine::Base64::Decode(document["data"].get<std::string>()));
    } catch (const Engine::CryptoException& e) {
        throw std::runtime_error(options.input + ": cannot decrypt \"data\" (" + e.what() +
                                 "); is the key the one it was encrypted with?");
    }
    Tessel::WriteWholeFile(options.output, std::string(plain.begin(), plain.end()));
    std::printf("wrote %s\n", options.output.c_str());
    return 0;
}

}  // namespace

// Uses the same two steps as the encrypt sub-command, so equal text and key give an equal
// document. The key is not trimmed here: 16 characters with a line end after them are refused.
std::string EncryptConfigDocument(const std::string& inner, const std::string& key) {
    Engine::Aes aes = AesOf(key, "the configuration document key");
    return Encipher(aes, inner);
}

Command AddConfigCommand(CLI::App& app) {
    // CLI11 keeps references to these strings and fills them when it parses, after this function
    // has returned. The returned function holds the shared pointer and so keeps them alive.
    auto options = std::make_shared<ConfigOptions>();
    auto* command = app.add_subcommand("config", "Encrypt or decrypt the remote configuration document");
    command->require_subcommand(1);
    auto* encrypt = command->add_subcommand("encrypt", "Inner JSON text -> {\"data\": ...} document");
    auto* decrypt = command->add_subcommand("decrypt", "{\"data\": ...} document -> inner JSON text");
    for (auto* sub : {encrypt, decrypt}) {
        sub->add_option("--key-file", options->keyFile,
                        "File holding the 16-letter AES key (default: the environment variable "
                        "TESSEL_CONFIG_AES_KEY)");
        sub->add_option("--in", options->input, "Input file")->required()->check(CLI::ExistingFile);
        sub->add_option("--out", options->output, "Output file")->required();
    }
    // Exactly one sub-command is required, so when encrypt was not parsed, decrypt was.
    return {command, [options, encrypt] { return *encrypt ? Encrypt(*options) : Decrypt(*options); }};
}

}  // namespace TesselContent
