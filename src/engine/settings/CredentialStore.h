#pragma once
// The protected credential store: secrets (passwords, tokens) by name, kept beside the plain settings
// but never in the clear. This is the desktop form for a machine without a keyring daemon.
//
// Files:
//   - The secrets file (by default "credentials.dat" in Device::PersistentDataPath()) holds every
//     secret in one AES-256-GCM message: a fresh random nonce on each write, the file's header and
//     the store's purpose as associated data, so a changed byte anywhere fails authentication. It is
//     written owner-only (0600), atomically: a temporary file beside it, flushed to disk, renamed
//     over the old one, then the folder flushed.
//   - The key file ("credentials.key" in the key folder, by default $XDG_CONFIG_HOME/tessel when that
//     is absolute, else ~/.config/tessel) holds the 32 random key bytes. The folder is made 0700 and
//     the file 0600, on first need. A key folder or key file that group or others may use is
//     repaired to owner-only with a warning on the engine log. One that is not the user's own, a
//     symbolic link, or not a plain folder/file is refused: the store can then neither read nor save.
//     A key file is created exclusively (linked into place, which fails when another instance made
//     one meanwhile, whose key is then used), so stores starting together agree on one key.
//
// Opening reads the key file and the secrets file. A secrets file that cannot be trusted (altered or
// damaged, written under another key, or whose key file is malformed) is refused, never read and
// never overwritten: it is moved aside to "<file>.damaged-N" (a malformed key file likewise to
// "<key>.damaged-N"), with a warning naming both paths, and the store starts empty. LastFault()
// and LastError() say what happened until the next successful operation. A Save that finds the file
// untrustworthy (changed behind the store's back) keeps it aside the same way, then writes what this
// store holds.
// A secrets file whose key file is missing (KeyMissing: most often another HOME or XDG_CONFIG_HOME)
// is unreadable for this process only: a warning names the key path, reads give nothing, and every
// Save fails with that reason while the key is missing; the file stays where it is, untouched, and
// no key is made for it.
//
// Get/Set/Delete work in memory; Save() makes the changes durable and returns false, with the
// reason, when it cannot (the changes stay pending for a retry).
//
// Two instances on one secrets file (in one process or two): each Save takes an advisory lock on
// "<file>-lock", reads the file again and lays this instance's pending changes over it before writing,
// so changes to different names all survive and, for one name, the last Save wins.
//
// Secret values never reach the log or an error text; names do. Secret bytes held in memory are
// wiped when dropped.
//
// Not copyable. Main thread only.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Engine {

enum class CredentialFault {
    None,
    // The secrets file failed authentication or is not in the store's format: altered or damaged.
    Tampered,
    // The secrets file was written under another key.
    WrongKey,
    // A secrets file exists but its key file does not (the file is left alone), or the key file is
    // malformed (both are moved aside).
    KeyMissing,
    // The key folder or key file is not safely the user's own (another owner, a symbolic link, not a
    // plain folder/file); it is left alone and the store cannot be used until that is fixed.
    KeyUnsafe,
    // A file could not be read or written (permissions, a full disk, a missing folder).
    Io,
};

struct CredentialStoreOptions {
    // The folder of the key file; empty: the user's configuration folder (see above). Tests give a
    // folder of their own so that they never touch the real home.
    std::filesystem::path keyFolder;
    // How long a Save waits for another instance's lock before it fails.
    int lockTimeoutMs = 2000;
};

class CredentialStore {
public:
    using Options = CredentialStoreOptions;
    static constexpr const char* KeyFileName = "credentials.key";

    explicit CredentialStore(std::filesystem::path path, Options options = {});
    // Saves pending changes; a failure goes to the engine log (without any secret).
    ~CredentialStore();
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The secret stored under `name`, or nullopt.
    [[nodiscard]] std::optional<std::string> Get(std::string_view name) const;
    [[nodiscard]] bool Has(std::string_view name) const { return values.find(name) != values.end(); }
    void Set(std::string_view name, std::string_view secret);
    void Delete(std::string_view name);

    // Makes every change so far durable. False when it cannot, with the reason in LastError().
    bool Save();
    [[nodiscard]] bool HasUnsavedChanges() const noexcept { return !pending.empty(); }

    // What the last failed operation (or the opening) met; None and empty after a success.
    [[nodiscard]] CredentialFault LastFault() const noexcept { return lastFault; }
    [[nodiscard]] const std::string& LastError() const noexcept { return lastError; }

    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return path; }
    [[nodiscard]] std::filesystem::path KeyPath() const { return keyFolder / KeyFileName; }

    // $XDG_CONFIG_HOME/tessel when absolute, else $HOME/.config/tessel (the home folder from the user
    // database when HOME is unset).
    [[nodiscard]] static std::filesystem::path DefaultKeyFolder();

    // The process-wide store: "credentials.dat" in Device::PersistentDataPath() with the default key
    // folder, opened on first use (a problem met then goes to the engine log). Valid until SetCurrent.
    static CredentialStore& Current();
    // Installs `store` as the current one (null: the default opens again on next use); returns the
    // previous one.
    static std::shared_ptr<CredentialStore> SetCurrent(std::shared_ptr<CredentialStore> store);

private:
    // A string whose bytes are wiped when it is destroyed or replaced.
    struct Secret {
        std::string bytes;
        Secret() = default;
        explicit Secret(std::string_view text) : bytes(text) {}
        Secret(const Secret& other) = default;
        Secret& operator=(const Secret& other);
        ~Secret();
    };
    using SecretMap = std::map<std::string, Secret, std::less<>>;
    struct Key;
    class Lock;

    void Open();
    bool Fail(CredentialFault fault, std::string message);
    bool Load(const Key* key, SecretMap& into, bool& movedAside);
    bool MoveAside(const std::filesystem::path& file, const std::string& why);
    bool Write(const Key& key, const SecretMap& all);

    // Constant after construction.
    std::filesystem::path path;
    std::filesystem::path keyFolder;
    Options options;

    // What readers see: the file as last read, with the pending changes laid over it.
    SecretMap values;
    // Changes since the last successful Save: a secret, or nullopt for a deleted name.
    std::map<std::string, std::optional<Secret>, std::less<>> pending;
    CredentialFault lastFault = CredentialFault::None;
    std::string lastError;
};

}  // namespace Engine
