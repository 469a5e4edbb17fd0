#pragma once
// The demo's deployment, made on this machine: the content the client downloads and the keys it is
// checked with, all kept under "<data folder>/demo".
//
//   demo/catalog-signing.key     Ed25519 private key (PEM, owner-only), made once
//   demo/secrets.json            the configuration document's AES key and the bundle cipher keys
//                                (owner-only), made once
//   demo/server/content/         the published content: config.bundle (the 82 tables, label
//                                "Assets/Bundles/Config"), code.bundle (the four game modules as
//                                "Assets/Bundles/Code/<name>.dll.bytes"), catalog.json/.hash/.sig
//   demo/server/Rampart/config.json, demo/server/Kelvane/Rampart/DebugConfig/config.json and
//   config_aly.json              the encrypted configuration document of each environment, whose
//                                "HotFixUrlOurer/Inner/Debug" point at <server>/content
//
// The same inputs and kept keys publish the same bytes, so a second run's catalog and bundles are
// those of the first and the client has nothing to download. Failures raise std::runtime_error
// naming the file or table at fault.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Tessel {

struct DemoSecrets {
    std::string ConfigDocumentKey;  // 16 letters and digits
    std::string BundleAESKey;       // 16 letters and digits
    std::string BundleSeekPassword;
    std::string BundleSeekSalt;  // 32 hex digits
};

struct DemoInputs {
    std::filesystem::path TablesFolder;   // <TableClass>.json for every table
    std::filesystem::path ModulesFolder;  // Tessel.Model.so and the three others
};

struct DemoContent {
    std::filesystem::path ServerRoot;  // what the HTTP server serves
    std::string CatalogPublicKey;      // Base64
    DemoSecrets Secrets;
    size_t Tables = 0;
    size_t BundleCount = 0;
    uint64_t BundleBytes = 0;
};

// The demo folder of a data folder.
[[nodiscard]] std::filesystem::path DemoFolder(const std::filesystem::path& dataFolder);

// The keys, made once and kept (see above).
[[nodiscard]] DemoSecrets LoadOrCreateDemoSecrets(const std::filesystem::path& demoFolder);

// Publishes the content and the documents; `serverUrl` is the server's base URL
// ("https://127.0.0.1:PORT"), which the documents point at.
[[nodiscard]] DemoContent BuildDemoContent(const std::filesystem::path& demoFolder, const DemoInputs& inputs,
                                           const std::string& serverUrl);

// The table files as Protocol Buffers bytes: one per resident table class, from its JSON rows.
// Every table is built once as the client will, so a bad row fails here.
[[nodiscard]] std::vector<std::pair<std::string, std::vector<uint8_t>>> CompileDemoTables(
    const std::filesystem::path& tablesFolder);

}  // namespace Tessel
