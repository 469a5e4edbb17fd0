// init: writes a starter set into a folder, one that the tool chain accepts as it is:
//
//   tessel-tables compile DIR/tables -o DIR/content/Assets/Bundles/Config
//   tessel-content build --content DIR/content --layout DIR/layout.json --out DIR/site/content
//       --signing-key DIR/catalog-signing.key --cipher-settings DIR/cipher-settings.json
//   tessel-content serve --root DIR/site --https --port PORT --ca-out DIR/ca.pem
//   tessel boot --settings DIR/launch-settings.json
//
// It holds a copy of the demo tables as JSON, the demo game's four code modules as content, a layout
// with the two groups the client loads ("Assets/Bundles/Config", "Assets/Bundles/Code"), fresh keys
// (catalog signing pair, bundle ciphers, configuration document), the encrypted configuration
// documents in the site, which point the client at https://127.0.0.1:PORT/content, and the launch
// settings. Secrets are written owner-only. Nothing that exists is overwritten; a failed init removes
// what it wrote.

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "codemodules/MyCodeLoader.h"
#include "engine/crypto/Ed25519.h"

namespace TesselContent {

namespace fs = std::filesystem;

namespace {

// Empty tablesFolder or modulesFolder means that Find searches its own candidates. The port goes
// into the generated settings and texts; init itself opens no socket.
struct InitOptions {
    std::string folder;
    int port = 8443;
    std::string tablesFolder;
    std::string modulesFolder;
};

// File names without extension: RunInitIn adds ".so" to find the source and ".dll" to ask for the
// content address.
constexpr const char* GameModules[] = {"Tessel.Model", "Tessel.ModelView", "Tessel.Hotfix",
                                       "Tessel.HotfixView"};

// Follows the link that Linux keeps to the running program, so the result does not depend on how
// the tool was started. If the link cannot be read, the current folder stands in.
fs::path ExecutableFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// The given folder, else the first candidate that holds `probe`: installed (<prefix>/bin beside
// <prefix>/share and <prefix>/lib), then the build and source trees this binary was built from.
fs::path Find(const std::string& given, std::initializer_list<fs::path> candidates, const std::string& probe,
              const char* option) {
    // A folder given by option is used or refused, with no fall-back to the candidates, so a
    // mistyped option cannot quietly yield the demo data.
    if (!given.empty()) {
        if (!fs::exists(fs::path(given) / probe))
            throw std::runtime_error(fmt::format("{}: has no {} ({})", given, probe, option));
        return given;
    }
    for (const fs::path& candidate : candidates) {
        // The error code keeps a candidate that cannot be looked at from throwing; the search goes
        // on to the next one.
        std::error_code ec;
        if (fs::exists(candidate / probe, ec)) return fs::weakly_canonical(candidate, ec);
    }
    throw std::runtime_error(fmt::format("no {} found beside the tool; give {}", probe, option));
}

// Random letters from `alphabet`, without modulo bias.
std::string RandomText(size_t length, std::string_view alphabet) {
    std::string text;
    // The largest multiple of the alphabet's size that fits in 256. For 62 characters it is 248:
    // bytes 248 to 255 are drawn again, since they would make the first 8 characters likelier. For
    // 16 characters it is 256 and no byte is dropped. The alphabet must hold 1 to 256 characters.
    const unsigned limit = 256 - 256 % alphabet.size();
    while (text.size() < length) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("no random bytes");
        if (byte < limit) text += alphabet[byte % alphabet.size()];
    }
    return text;
}

// Also the set that AesOf accepts, which the configuration document key has to keep to.
constexpr std::string_view Alphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Writes new files only, and removes them all again unless Keep() is called.
class Writer {
public:
    explicit Writer(fs::path root) : root(std::move(root)) {}
    // A copy would hold the same list, and its destructor would remove files that the other one
    // had kept.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Goes backwards so that files go before the folders made for them, as remove takes only an
    // empty folder. Errors are ignored: this may run while an exception is under way, and a
    // destructor must not throw then.
    ~Writer() {
        if (kept) return;
        std::error_code ignored;
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            fs::remove(*it, ignored);
    }

    // Creates a file and its missing parent folders. A secret gets mode 0600 at creation, so there
    // is no moment at which others could open it.
    void Text(const fs::path& relative, const std::string& text, bool secret = false) {
        const fs::path path = root / relative;
        Folder(relative.parent_path());
        // O_EXCL makes the test for an existing file and the creation one step, and it also
        // refuses a symbolic link at that path.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, secret ? 0600 : 0644);
        if (fd < 0)
            throw std::runtime_error(fmt::format(
                "{}: {}", path.string(),
                errno == EEXIST ? "already exists (init never overwrites)" : std::strerror(errno)));
        // Noted only once open has created the file, because the destructor removes what is listed
        // and must not touch a file that was there before. It comes before the writing so that a
        // half-written file is removed too.
        written.push_back(path);
        size_t done = 0;
        // write may take only part of the data, so the loop goes on from `done`. A call broken off
        // by a signal is repeated; any other failure leaves `done` short, which the test after
        // close catches.
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Closed before the test, so the descriptor is released on failure as well. Some file
        // systems report a write error only at close, so its result counts too.
        const bool closed = ::close(fd) == 0;
        if (done != text.size() || !closed)
            throw std::runtime_error(
                fmt::format("{}: cannot be written ({})", path.string(), std::strerror(errno)));
    }

    void Copy(const fs::path& from, const fs::path& relative) {
        Folder(relative.parent_path());
        const fs::path path = root / relative;
        if (fs::exists(path))
            throw std::runtime_error(path.string() + ": already exists (init never overwrites)");
        // Noted before the copy, so that a copy which fails halfway is removed as well. The test
        // above has to come first, or an existing file would land on the list.
        written.push_back(path);
        fs::copy_file(from, path);
    }

    // Makes one level at a time, because only the levels that were missing may be listed for
    // removal. For "site/Rampart" with "site" already there, just "Rampart" is made and noted. An
    // empty path, the parent of "layout.json", does nothing.
    void Folder(const fs::path& relative) {
        fs::path path = root;
        for (const fs::path& part : relative) {
            path /= part;
            if (fs::exists(path)) continue;
            fs::create_directory(path);
            written.push_back(path);
        }
    }

    // To be called last, after everything is written: until then, leaving the scope undoes the
    // whole set.
    void Keep() { kept = true; }

private:
    fs::path root;
    std::vector<fs::path> written;
    bool kept = false;
};

std::string Pretty(const nlohmann::ordered_json& json) {
    return json.dump(2) + "\n";
}

// The keys and value types must be ones that CheckGroup accepts. The inner braces around a single
// text make a list of one, as "labels" and "folders" require.
std::string Layout() {
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    groups.push_back({{"name", "config"},
                      {"encryption", "AESStreamProcessorWithSeek"},
                      {"labels", {"Assets/Bundles/Config"}},
                      {"retryCount", 2},
                      {"folders", {"Assets/Bundles/Config"}}});
    groups.push_back({{"name", "code"},
                      {"encryption", "AESStreamProcessor"},
                      {"labels", {"Assets/Bundles/Code"}},
                      {"retryCount", 2},
                      {"folders", {"Assets/Bundles/Code"}}});
    return Pretty({{"groups", groups}});
}

// The text is a format string in which {0} is the port, so a literal brace added to it has to be
// doubled.
std::string Guide(int port) {
    return fmt::format(R"(# A Tessel starter set

Made by `tessel-content init`. From this folder, in order:

    tessel-tables compile tables -o content/Assets/Bundles/Config
    tessel-content build --content content --layout layout.json --out site/content \
        --signing-key catalog-signing.key --cipher-settings cipher-settings.json
    tessel-content serve --root site --https --port {0} --ca-out ca.pem      # leave it running
    tessel boot --settings launch-settings.json                               # in a second terminal

- `tables/`: the rows of every game table (`<TableClass>.json`), a copy of the demo data; edit them.
- `content/`: what `build` publishes; `Assets/Bundles/Code/` holds the four game code modules
  (`<module>.so` copied as `<module>.dll.bytes`: the ones `init --modules-dir` was given, else
  the demo game's; copy your own there under those names), `Assets/Bundles/Config/` the compiled
  tables.
- `layout.json`: the bundle groups; `cipher-settings.json`: the bundle cipher keys (secret).
- `catalog-signing.key` (secret) and `catalog-signing.pub`: the catalog signing pair.
- `config-document.key` (secret) and `config-document.json`: the configuration document's key and
  inner text; `site/Rampart/config.json` and `site/Kelvane/Rampart/DebugConfig/config*.json` are
  that text encrypted (`tessel-content config encrypt --key-file config-document.key
  --in config-document.json --out site/Rampart/config.json` after a change).
- `launch-settings.json` (secret: it holds the keys the client needs): the client's settings.

To serve on another port, make a fresh set with `tessel-content init DIR --port PORT`, or change
the port everywhere it is written (`Hosts`, `ErrorLogPort` and `LoginPort` in
`launch-settings.json`, the three `HotFixUrl...` in `config-document.json`) and encrypt the
document again into each of the three `site/` paths above.
)",
                       port);
}

// Fills the folder through `write` alone and does no cleaning up of its own: on an exception the
// Writer takes everything back. Both source folders are found first, so a missing one is reported
// before anything is written.
void RunInitIn(const InitOptions& options, Writer& write) {
    const fs::path bin = ExecutableFolder();
    const fs::path tables = Find(
        options.tablesFolder, {bin.parent_path() / "share/tessel/demo/tables", TESSEL_SOURCE_DEMO_TABLES_DIR},
        "UnitConfigCategory.json", "--tables-dir");
    const fs::path modules = Find(
        options.modulesFolder, {bin.parent_path() / "lib/tessel/demo-modules", TESSEL_BUILD_DEMO_MODULES_DIR},
        "Tessel.ModelView.so", "--modules-dir");

    std::vector<fs::path> rows;
    // Takes the .json files directly in the folder; sub-folders are not entered.
    for (const auto& entry : fs::directory_iterator(tables))
        if (entry.is_regular_file() && entry.path().extension() == ".json") rows.push_back(entry.path());
    // Directory order is unspecified; sorting makes the copies, and the first error if there is
    // one, come in the same order each time.
    std::sort(rows.begin(), rows.end());
    for (const fs::path& file : rows)
        write.Copy(file, fs::path("tables") / file.filename());
    // The loader's own AddressOf gives the target path, so the modules lie where the loader's
    // naming puts them and the path is not spelt out a second time here.
    for (const char* module : GameModules)
        write.Copy(modules / (std::string(module) + ".so"),
                   fs::path("content") / ET::MyCodeLoader::AddressOf(std::string(module) + ".dll"));
    // Left empty for the compiled tables; the "config" group of the layout names this folder.
    write.Folder("content/Assets/Bundles/Config");
    write.Text("layout.json", Layout());

    // These three values go into both cipher-settings.json and launch-settings.json. The two files
    // must agree, or the client could not decipher what the build enciphers.
    const std::string aesKey = RandomText(16, Alphanumeric);
    const std::string seekPassword = RandomText(24, Alphanumeric);
    const std::string seekSalt = RandomText(32, "0123456789abcdef");
    write.Text(
        "cipher-settings.json",
        Pretty(
            {{"BundleAESKey", aesKey}, {"BundleSeekPassword", seekPassword}, {"BundleSeekSalt", seekSalt}}),
        true);

    // The private half goes only into the owner-only key file. The public half is written as PEM
    // and again, as Base64, in the launch settings.
    const Engine::Ed25519Key signing = Engine::Ed25519Key::Generate();
    write.Text("catalog-signing.key", signing.PrivateKeyPem(), true);
    write.Text("catalog-signing.pub", signing.PublicKeyPem());

    const std::string documentKey = RandomText(16, Alphanumeric);
    // The line end is for the file only: LoadKey strips it, while EncryptConfigDocument below
    // needs the bare 16 characters.
    write.Text("config-document.key", documentKey + "\n", true);
    const std::string downloads = fmt::format("https://127.0.0.1:{}/content", options.port);
    const std::string inner = Pretty({{"HotFixUrlOurer", downloads},
                                      {"HotFixUrlInner", downloads},
                                      {"HotFixUrlDebug", downloads},
                                      {"OurerHotfixSwitch", "1"},
                                      {"InnerHotfixSwitch", "1"}});
    // The same string is stored and enciphered, so decrypting one of the site documents gives this
    // file back byte for byte.
    write.Text("config-document.json", inner);
    const std::string document = EncryptConfigDocument(inner, documentKey);
    for (const char* path : {"site/Rampart/config.json", "site/Kelvane/Rampart/DebugConfig/config.json",
                             "site/Kelvane/Rampart/DebugConfig/config_aly.json"})
        write.Text(path, document);

    // Without a scheme, which the settings hold apart under "Scheme".
    const std::string host = fmt::format("127.0.0.1:{}", options.port);
    // "CaFile" names a file that init does not make: it appears when serve runs with --ca-out
    // ca.pem, so the server has to be started before the client.
    nlohmann::ordered_json settings{
        {"CodeMode", 4},
        {"ServerMode", 0},
        {"DataFolder", "data"},
        {"Hosts", {{"Scheme", "https://"}, {"DevelopmentStorageHost", host}, {"ReleaseDownloadHost", host}}},
        {"ConfigDocumentKey", documentKey},
        {"CaFile", "ca.pem"},
        {"CatalogPublicKey", signing.PublicKeyBase64()},
        {"BundleAESKey", aesKey},
        {"BundleSeekPassword", seekPassword},
        {"BundleSeekSalt", seekSalt},
        {"ErrorLogHosts", {{"Outer", "127.0.0.1"}, {"Inner", "127.0.0.1"}, {"Debug", "127.0.0.1"}}},
        {"ErrorLogPort", options.port},
        {"LoginPort", options.port},
        {"LogFile", "client.log"},
    };
    write.Text("launch-settings.json", Pretty(settings), true);
    write.Text("README.md", Guide(options.port));
}

// Makes the folder if needed, fills it, and on failure leaves it as it was found. An existing
// folder is accepted; a clash shows up file by file in the Writer.
int RunInit(const InitOptions& options) {
    const fs::path folder = options.folder;
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        throw std::runtime_error(folder.string() + ": is not a folder");
    // True only when the folder was missing. The handler below needs this so as not to remove a
    // folder that the user already had, even an empty one.
    const bool made = fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error(fmt::format("{}: cannot be made ({})", folder.string(), ec.message()));
    try {
        // Lives inside the try block on purpose: its destructor has emptied the folder by the time
        // the handler runs, and only then can the folder itself be removed.
        Writer write(folder);
        RunInitIn(options, write);
        write.Keep();
    } catch (...) {
        if (made) fs::remove(folder, ec);  // only when empty again
        throw;
    }
    std::printf("wrote a starter set to %s; next steps are in %s\n", folder.c_str(),
                (folder / "README.md").c_str());
    return 0;
}

}  // namespace

// As with config, the returned function shares ownership of the options that parsing fills later.
// Ports outside 1 to 65535 are refused during parsing, so RunInit does not test them again.
Command AddInitCommand(CLI::App& app) {
    auto options = std::make_shared<InitOptions>();
    auto* command = app.add_subcommand(
        "init", "Write a starter set (tables, modules, layout, keys, launch settings) into a folder");
    command->add_option("folder", options->folder, "Folder to write into (made when missing)")->required();
    command->add_option("--port", options->port, "Port the content is served on (in the settings)")
        ->check(CLI::Range(1, 65535));
    command->add_option("--tables-dir", options->tablesFolder,
                        "Table rows to copy (<TableClass>.json); default: the demo tables");
    command->add_option("--modules-dir", options->modulesFolder,
                        "The four game modules to publish (<module>.so); default: the demo game's");
    return {command, [options] { return RunInit(*options); }};
}

}  // namespace TesselContent
