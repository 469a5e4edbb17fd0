#include "engine/settings/CredentialStore.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/crypto/Sha256.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"

namespace Engine {

namespace {

constexpr size_t KeySize = 32;
constexpr size_t KeyIdSize = 8;
constexpr size_t NonceSize = 12;
constexpr size_t TagSize = 16;
// "TSLCRED" and the format version.
constexpr std::array<uint8_t, 8> Magic{'T', 'S', 'L', 'C', 'R', 'E', 'D', 1};
// A file is header, ciphertext, tag. The header takes 8 + 8 + 12 = 28 bytes, so with the 16-byte
// tag no valid file is shorter than 44 bytes.
constexpr size_t HeaderSize = Magic.size() + KeyIdSize + NonceSize;
// Bound into every message as associated data, so a file made for another purpose under the same key
// does not pass as this store's.
constexpr std::string_view Purpose = "tessel credential store";
// Larger files are not credential files of this store; reading them whole would only waste memory.
constexpr size_t MaxFileBytes = 16u << 20;

// The default argument is evaluated at each call, so it reads errno at that moment; pass a saved
// value when another call may have changed errno in between.
std::string Errno(int error = errno) {
    return std::strerror(error);
}

// Wipes a buffer that held key or secret bytes.
template <class Buffer>
void Wipe(Buffer& buffer) {
    // OPENSSL_cleanse and not memset, which the compiler may drop for a buffer that is about to
    // die.
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

// Owns one descriptor and closes it on destruction. A negative value means none, so the result of
// a failed open can be passed straight in.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int Get() const { return fd; }
    // Closes now; false (errno set) when the close reports a failed write.
    bool Close() {
        const int held = fd;
        // Forgotten before the close, so the destructor does not close the same number again, by
        // when it could belong to another file.
        fd = -1;
        return ::close(held) == 0;
    }

private:
    int fd;
};

// Reads all of `fd` into `out`; false with errno set on a read error, or EFBIG over the limit.
bool ReadAll(int fd, std::vector<uint8_t>& out) {
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // Tested before the insert, so `out` stays within the limit; a file of exactly
        // MaxFileBytes still passes.
        if (out.size() + static_cast<size_t>(n) > MaxFileBytes) {
            errno = EFBIG;
            return false;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
}

// write may take fewer bytes than it was given, so the loop moves on by what was taken until
// nothing is left. On false, errno is that of the failing write.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Flushes a folder so that a rename or link in it survives a crash.
bool SyncFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

// Something is at `path` (a file, or whatever stands in its place); errors other than a missing
// entry count as something.
bool Exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    // A bare file name has an empty parent path, which cannot be opened, so the current folder
    // stands in for it.
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Little-endian whatever the host's byte order: 300 is written as 2C 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

bool GetU32(const std::vector<uint8_t>& in, size_t& at, uint32_t& value) {
    // Needs `at` <= in.size(), or the subtraction would wrap. Load starts at 0 and `at` advances
    // only by amounts already checked.
    if (in.size() - at < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    at += 4;
    return true;
}

bool GetText(const std::vector<uint8_t>& in, size_t& at, std::string& text) {
    uint32_t size = 0;
    // The length comes from the file, so it is compared with what is left before anything is
    // copied: with 10 bytes left, a size of 11 is refused.
    if (!GetU32(in, at, size) || in.size() - at < size) return false;
    text.assign(reinterpret_cast<const char*>(in.data() + at), size);
    at += size;
    return true;
}

// `ctx` is null when the allocation fails, so users test it before the first EVP call;
// EVP_CIPHER_CTX_free accepts null.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

std::vector<uint8_t> AssociatedData(const uint8_t* header) {
    // The header is stored in the clear, but as associated data a change to any of its 28 bytes
    // makes the tag check fail. The nonce must therefore be in place before this is called.
    std::vector<uint8_t> aad(header, header + HeaderSize);
    aad.insert(aad.end(), Purpose.begin(), Purpose.end());
    return aad;
}

}  // namespace

// The key bytes and the id written in the header of every file made with them.
struct CredentialStore::Key {
    std::array<uint8_t, KeySize> bytes{};
    std::array<uint8_t, KeyIdSize> id{};

    Key() = default;
    // Not copyable, so passing a key around cannot leave a second copy of its bytes behind.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

    // A one-way tag of the key: it tells a file written under another key from an altered one.
    void ComputeId() {
        // Hashes a fixed prefix and the key, and keeps the first 8 of the 32 digest bytes. Must
        // run after `bytes` is filled and before Load or Write, which compare and store the id.
        std::vector<uint8_t> input{'t', 'e', 's', 's', 'e', 'l', '-', 'k', 'e', 'y', '-', 'i', 'd'};
        input.insert(input.end(), bytes.begin(), bytes.end());
        const Sha256::Digest digest = Sha256::Compute(input);
        Wipe(input);
        std::copy_n(digest.begin(), KeyIdSize, id.begin());
    }
};

// The advisory lock on "<file>-lock" that one Save (or the opening) holds while it reads and writes.
class CredentialStore::Lock {
public:
    bool Acquire(const std::filesystem::path& file, int timeoutMs, std::string& problem) {
        // The lock sits on a file of its own because Save replaces the secrets file by rename: a
        // lock on that one would stay with the replaced file, and the next opener would not meet
        // it.
        const std::string lockPath = file.string() + "-lock";
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            problem = fmt::format("cannot open its lock file '{}': {}", lockPath, Errno());
            return false;
        }
        // The lock is tried before the deadline is looked at, so a timeout of 0 still makes one
        // attempt. After that it is polled every 5 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // EWOULDBLOCK means someone else holds the lock and EINTR that a signal came in; both
            // only mean "not yet".
            if (errno != EWOULDBLOCK && errno != EINTR) {
                problem = fmt::format("cannot lock '{}': {}", lockPath, Errno());
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                problem = fmt::format("another instance holds its lock file '{}'", lockPath);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
        // Closing releases the flock. The lock belongs to this one open of the file, so two stores
        // in the same process exclude each other too.
        if (fd >= 0) ::close(fd);
    }

private:
    int fd = -1;
};

namespace {

// Missing and Malformed can be mended by Save, which makes a new key. Unsafe and Io make both Open
// and Save give up.
enum class KeyState { Found, Missing, Malformed, Unsafe, Io };

// Makes sure the key folder exists, is the user's own and is owner-only (repairing its mode with a
// warning). Unsafe or Io with the reason otherwise.
KeyState PrepareKeyFolder(const std::filesystem::path& folder, bool create, std::string& problem) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            problem = fmt::format("cannot use the key folder '{}': {}", folder.string(), Errno());
            return KeyState::Io;
        }
        // Only Save passes `create` as true; for Open a missing folder is an answer, not an error,
        // and `problem` stays unset.
        if (!create) return KeyState::Missing;
        std::error_code error;
        // The error is not looked at: if the parents could not be made, the mkdir below fails and
        // gives the reason.
        std::filesystem::create_directories(folder.parent_path(), error);
        // A separate mkdir gives the last folder mode 0700 from the start. EEXIST means another
        // instance made it in the meantime; it then goes through the same checks as a folder found
        // at once.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = fmt::format("cannot create the key folder '{}': {}", folder.string(), Errno());
            return KeyState::Io;
        }
        if (::stat(folder.c_str(), &info) != 0) {
            problem = fmt::format("cannot use the key folder '{}': {}", folder.string(), Errno());
            return KeyState::Io;
        }
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        problem = fmt::format("the key folder '{}' is {}; it is left alone", folder.string(),
                              S_ISDIR(info.st_mode) ? "owned by another user" : "not a folder");
        return KeyState::Unsafe;
    }
    // 077 covers the group and other bits: 0755 & 077 is 055 and gets repaired, 0700 & 077 is 0
    // and is left as it is.
    if ((info.st_mode & 077) != 0) {
        if (::chmod(folder.c_str(), 0700) != 0) {
            problem =
                fmt::format("the key folder '{}' is open to other users and cannot be made owner-only: {}",
                            folder.string(), Errno());
            return KeyState::Unsafe;
        }
        // `info` still holds the mode from before the chmod, which is the one to report.
        Debug::LogWarning(fmt::format(
            "Credentials: the key folder '{}' was open to other users (mode {:o}); it is now owner-only",
            folder.string(), info.st_mode & 0777));
    }
    return KeyState::Found;
}

// Reads the key file, repairing a mode that lets others use it (with a warning).
KeyState ReadKeyFile(const std::filesystem::path& file, std::array<uint8_t, KeySize>& bytes,
                     std::string& problem) {
    // O_NOFOLLOW makes open fail with ELOOP when the file is a symbolic link. The checks below go
    // through this descriptor and not the path, so they concern the very file whose bytes are
    // read.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return KeyState::Missing;
        const bool link = errno == ELOOP;
        problem = link ? fmt::format("the key file '{}' is a symbolic link; it is left alone", file.string())
                       : fmt::format("cannot read the key file '{}': {}", file.string(), Errno());
        return link ? KeyState::Unsafe : KeyState::Io;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        problem = fmt::format("cannot read the key file '{}': {}", file.string(), Errno());
        return KeyState::Io;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        problem = fmt::format("the key file '{}' is {}; it is left alone", file.string(),
                              S_ISREG(info.st_mode) ? "owned by another user" : "not a plain file");
        return KeyState::Unsafe;
    }
    if ((info.st_mode & 077) != 0) {
        if (::fchmod(fd.Get(), 0600) != 0) {
            problem =
                fmt::format("the key file '{}' is readable by other users and cannot be made owner-only: {}",
                            file.string(), Errno());
            return KeyState::Unsafe;
        }
        Debug::LogWarning(fmt::format(
            "Credentials: the key file '{}' was open to other users (mode {:o}); it is now owner-only",
            file.string(), info.st_mode & 0777));
    }
    std::vector<uint8_t> content;
    if (!ReadAll(fd.Get(), content)) {
        problem = fmt::format("cannot read the key file '{}': {}", file.string(), Errno());
        Wipe(content);
        return KeyState::Io;
    }
    const bool wellFormed = content.size() == KeySize;
    if (wellFormed) std::copy(content.begin(), content.end(), bytes.begin());
    // Wiping keeps the size, so the message below can still give the number of bytes read.
    Wipe(content);
    if (!wellFormed) {
        problem = fmt::format("the key file '{}' is malformed ({} bytes, not {})", file.string(),
                              content.size(), KeySize);
        return KeyState::Malformed;
    }
    return KeyState::Found;
}

// Creates the key file exclusively: a new key written under a unique name, flushed, then linked into
// place. When another instance linked its own first, that one is read instead.
KeyState CreateKeyFile(const std::filesystem::path& file, std::array<uint8_t, KeySize>& bytes,
                       std::string& problem) {
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        problem = "the random source failed to make a key";
        return KeyState::Io;
    }
    std::string temporary = file.string() + ".new-XXXXXX";
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.Get() < 0) {
        problem = fmt::format("cannot create the key file '{}': {}", file.string(), Errno());
        return KeyState::Io;
    }
    // Each step runs only when the one before succeeded, so errno is that of the first failure.
    // Mode, content and flush come before the link, so the key file's name never leads to a
    // half-written key.
    const bool written = ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), bytes.data(), bytes.size()) &&
                         ::fsync(fd.Get()) == 0 && fd.Close();
    // Kept here because the link and unlink that follow may change errno.
    const int writeError = errno;
    // Unlike rename, link refuses a name that exists, so when two instances make a key at once
    // only the first takes hold. Removing the temporary name afterwards leaves the linked one with
    // the data.
    const bool linked = written && ::link(temporary.c_str(), file.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!written || (!linked && linkError != EEXIST)) {
        problem = fmt::format("cannot create the key file '{}': {}", file.string(),
                              Errno(written ? linkError : writeError));
        return KeyState::Io;
    }
    // Another key is already in place: it replaces the one in `bytes`, since files enciphered
    // under a key that was never linked could not be read again.
    if (!linked) return ReadKeyFile(file, bytes, problem);
    SyncFolder(FolderOf(file));
    return KeyState::Found;
}

CredentialFault FaultOf(KeyState state) {
    switch (state) {
        case KeyState::Found:
            return CredentialFault::None;
        case KeyState::Missing:
        // A malformed key file is as good as none: neither yields a key that could open the
        // secrets.
        case KeyState::Malformed:
            return CredentialFault::KeyMissing;
        case KeyState::Unsafe:
            return CredentialFault::KeyUnsafe;
        case KeyState::Io:
            return CredentialFault::Io;
    }
    return CredentialFault::Io;
}

// Writes a count, then for each entry the name's length, the name, the secret's length and the
// secret. One entry "a" with the secret "xyz" takes 4 + 4 + 1 + 4 + 3 = 16 bytes. Load parses the
// same layout, so the two must change together.
std::vector<uint8_t> Serialize(const std::map<std::string, std::string_view, std::less<>>& all) {
    std::vector<uint8_t> out;
    PutU32(out, static_cast<uint32_t>(all.size()));
    for (const auto& [name, secret] : all) {
        PutU32(out, static_cast<uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        PutU32(out, static_cast<uint32_t>(secret.size()));
        out.insert(out.end(), secret.begin(), secret.end());
    }
    return out;
}

}  // namespace

CredentialStore::Secret& CredentialStore::Secret::operator=(const Secret& other) {
    if (this != &other) {
        // Wiped first, because the assignment may move to a larger buffer and free this one with
        // its old content.
        Wipe(bytes);
        bytes = other.bytes;
    }
    return *this;
}

CredentialStore::Secret::~Secret() {
    // Whatever a shorter assignment left beyond the end is wiped too.
    bytes.resize(bytes.capacity());
    // Growing to the present capacity does not reallocate, so this wipes the whole of the same
    // buffer.
    Wipe(bytes);
}

std::filesystem::path CredentialStore::DefaultKeyFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME, and an unset or empty
    // HOME in favour of the password database. With HOME=/home/u the result is
    // /home/u/.config/tessel.
    if (xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "tessel";
    std::filesystem::path home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        home = user->pw_dir;
    }
    return home / ".config" / "tessel";
}

// The class must declare keyFolder before options: its initialiser reads the parameter that
// options is then moved from. A failed open does not throw; it shows in LastFault.
CredentialStore::CredentialStore(std::filesystem::path path, Options options)
    : path(std::move(path)),
      keyFolder(options.keyFolder.empty() ? DefaultKeyFolder() : options.keyFolder),
      options(std::move(options)) {
    Open();
}

// A destructor has no result to give, so a failed save can only be logged. The save may wait for
// the lock as long as options.lockTimeoutMs.
CredentialStore::~CredentialStore() {
    if (HasUnsavedChanges() && !Save()) {
        Debug::LogError(fmt::format("Credentials: unsaved changes are lost: {}", lastError));
    }
}

std::optional<std::string> CredentialStore::Get(std::string_view name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.bytes;
}

void CredentialStore::Set(std::string_view name, std::string_view secret) {
    // In `pending` a value means store and nullopt means delete. A later change to the same name
    // replaces the earlier one, so Save applies just the last.
    pending.insert_or_assign(std::string(name), Secret(secret));
    values.insert_or_assign(std::string(name), Secret(secret));
}

void CredentialStore::Delete(std::string_view name) {
    if (auto it = values.find(name); it != values.end()) values.erase(it);
    // Even a name not seen here may be in the file by now, written by another instance.
    pending.insert_or_assign(std::string(name), std::nullopt);
}

// Returns false so that callers can record the fault and return in one statement.
bool CredentialStore::Fail(CredentialFault fault, std::string message) {
    lastFault = fault;
    lastError = std::move(message);
    return false;
}

// Reads the secrets file under the lock. The key is not created here: a store that never saves a
// secret leaves the user's configuration folder alone.
void CredentialStore::Open() {
    Lock lock;
    std::string problem;
    if (!lock.Acquire(path, options.lockTimeoutMs, problem)) {
        Fail(CredentialFault::Io,
             fmt::format("cannot open the credential file '{}': {}", path.string(), problem));
        return;
    }
    Key key;
    KeyState state = PrepareKeyFolder(keyFolder, false, problem);
    if (state == KeyState::Found) state = ReadKeyFile(KeyPath(), key.bytes, problem);
    if (state == KeyState::Unsafe || state == KeyState::Io) {
        Fail(FaultOf(state), std::move(problem));
        return;
    }
    if (state == KeyState::Missing && Exists(path)) {
        // Most likely another home or configuration folder, not tampering: the file stays for the
        // start that has its key.
        Fail(CredentialFault::KeyMissing,
             fmt::format("the credential file '{}' cannot be read: its key file '{}' is missing; the file "
                         "is left as it is, and secrets are neither read nor saved in this process",
                         path.string(), KeyPath().string()));
        Debug::LogWarning(fmt::format("Credentials: {}", lastError));
        return;
    }
    if (state == KeyState::Malformed) MoveAside(KeyPath(), problem);
    if (state == KeyState::Found) key.ComputeId();
    bool movedAside = false;
    SecretMap loaded;
    if (!Load(state == KeyState::Found ? &key : nullptr, loaded, movedAside)) return;
    values = std::move(loaded);
    if (!movedAside) {
        lastFault = CredentialFault::None;
        lastError.clear();
    }
}

// Reads the secrets file into `into`. A file that cannot be trusted is moved aside, the fault is
// recorded, `movedAside` is set and `into` stays empty: true, the store goes on without it. False
// only when the file could not be read or moved.
bool CredentialStore::Load(const Key* key, SecretMap& into, bool& movedAside) {
    const std::string where = fmt::format("the credential file '{}'", path.string());
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return true;
        return Fail(CredentialFault::Io, fmt::format("cannot read {}: {}", where, Errno()));
    }
    std::vector<uint8_t> file;
    if (!ReadAll(fd.Get(), file)) {
        if (errno != EFBIG)
            return Fail(CredentialFault::Io, fmt::format("cannot read {}: {}", where, Errno()));
        file.clear();  // too large to be one: refused below as not in the format
    }
    fd.Close();
    // MoveAside records the text with the new name and this adds the fault. True ends Load as a
    // success with `into` still empty; false means the file could not be moved.
    auto refuse = [&](CredentialFault fault, const std::string& why) {
        const std::string message = fmt::format("{} is refused: {}", where, why);
        if (!MoveAside(path, message)) return false;
        movedAside = true;
        lastFault = fault;
        return true;
    };
    if (key == nullptr) {
        return refuse(CredentialFault::KeyMissing,
                      fmt::format("its key file '{}' is missing or unusable", KeyPath().string()));
    }
    // The size test also guards the reads and the subtraction below: the smallest file let
    // through, 44 bytes, gives a cipherSize of 0. A file cleared above for its size ends here.
    if (file.size() < HeaderSize + TagSize || !std::equal(Magic.begin(), Magic.end(), file.begin())) {
        return refuse(CredentialFault::Tampered, "it is not a credential file of this version");
    }
    if (!std::equal(key->id.begin(), key->id.end(), file.begin() + Magic.size())) {
        return refuse(CredentialFault::WrongKey, "it was written under another key");
    }
    const uint8_t* nonce = file.data() + Magic.size() + KeyIdSize;
    const uint8_t* cipherText = file.data() + HeaderSize;
    const size_t cipherSize = file.size() - HeaderSize - TagSize;
    const std::vector<uint8_t> aad = AssociatedData(file.data());
    // The extra 16 bytes keep plain.data() non-null when cipherSize is 0; EVP_DecryptUpdate takes
    // a null output to mean associated data.
    std::vector<uint8_t> plain(cipherSize + 16);
    CipherContext cipher;
    int produced = 0;
    int finalBytes = 0;
    // The order is the one EVP needs: cipher, nonce length, key and nonce, associated data,
    // ciphertext, expected tag. Only EVP_DecryptFinal_ex compares the tag, so nothing in `plain`
    // may be used before it returns 1. The second update overwrites `produced`, which then counts
    // ciphertext alone.
    bool authentic =
        cipher.ctx && EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, key->bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(cipher.ctx, nullptr, &produced, aad.data(), static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(cipher.ctx, plain.data(), &produced, cipherText, static_cast<int>(cipherSize)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, TagSize, file.data() + file.size() - TagSize) ==
            1 &&
        EVP_DecryptFinal_ex(cipher.ctx, plain.data() + produced, &finalBytes) == 1;
    // GCM's output is as long as its input, so on success this cuts off the extra 16 bytes, and
    // the end check below compares with the true size.
    plain.resize(authentic ? static_cast<size_t>(produced + finalBytes) : 0);
    SecretMap parsed;
    size_t at = 0;
    uint32_t count = 0;
    bool wellFormed = authentic && GetU32(plain, at, count);
    // The count reserves nothing. One too high ends the loop at the first read past the end; one
    // too low leaves bytes over and fails the check on `at` after the loop.
    for (uint32_t i = 0; wellFormed && i < count; ++i) {
        std::string name;
        Secret secret;
        wellFormed = GetText(plain, at, name) && GetText(plain, at, secret.bytes);
        if (wellFormed) parsed.insert_or_assign(std::move(name), std::move(secret));
    }
    wellFormed = wellFormed && at == plain.size();
    Wipe(plain);
    if (!wellFormed) {
        return refuse(CredentialFault::Tampered, authentic ? "its content is malformed"
                                                           : "it fails authentication (altered or damaged)");
    }
    // Set only once everything has parsed, so content that breaks off midway contributes none of
    // its entries.
    into = std::move(parsed);
    return true;
}

// Renames `file` to the first free "<file>.damaged-N", with a warning naming both paths.
bool CredentialStore::MoveAside(const std::filesystem::path& file, const std::string& why) {
    // With ".damaged-1" taken, the file becomes ".damaged-2". The search is needed because rename
    // would replace an existing file, and lstat counts a dangling link as taken too.
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = fmt::format("{}.damaged-{}", file.string(), n);
        struct stat existing {};
        if (::lstat(aside.c_str(), &existing) == 0) continue;
        if (::rename(file.c_str(), aside.c_str()) != 0) {
            return Fail(CredentialFault::Io,
                        fmt::format("{}; cannot move it to '{}': {}", why, aside, Errno()));
        }
        Debug::LogWarning(fmt::format("Credentials: {}; moved it to '{}'", why, aside));
        lastError = fmt::format("{}; moved it to '{}'", why, aside);
        return true;
    }
    return Fail(CredentialFault::Io, fmt::format("{}; no free name to move it aside", why));
}

bool CredentialStore::Save() {
    if (pending.empty()) {
        lastFault = CredentialFault::None;
        lastError.clear();
        return true;
    }
    Lock lock;
    std::string problem;
    const bool onlyDeletions =
        std::all_of(pending.begin(), pending.end(), [](const auto& change) { return !change.second; });
    std::error_code error;
    if (onlyDeletions && !std::filesystem::exists(path, error) && !error) {
        // Nothing to delete from, and no reason to make a key.
        pending.clear();
        lastFault = CredentialFault::None;
        lastError.clear();
        return true;
    }
    if (!lock.Acquire(path, options.lockTimeoutMs, problem)) {
        return Fail(CredentialFault::Io,
                    fmt::format("cannot save the credential file '{}': {}", path.string(), problem));
    }
    Key key;
    // A sealed file without its key is another folder's, not this store's to replace: no key is made
    // for it.
    const bool sealed = Exists(path);
    KeyState state = PrepareKeyFolder(keyFolder, !sealed, problem);
    if (state == KeyState::Found) state = ReadKeyFile(KeyPath(), key.bytes, problem);
    if (state == KeyState::Missing && sealed) {
        return Fail(CredentialFault::KeyMissing,
                    fmt::format("cannot save the credential file '{}': its key file '{}' is missing; the "
                                "file is left as it is",
                                path.string(), KeyPath().string()));
    }
    if (state == KeyState::Malformed && MoveAside(KeyPath(), problem)) state = KeyState::Missing;
    if (state == KeyState::Missing) state = CreateKeyFile(KeyPath(), key.bytes, problem);
    if (state != KeyState::Found) {
        return Fail(FaultOf(state),
                    fmt::format("cannot save the credential file '{}': {}", path.string(), problem));
    }
    key.ComputeId();
    // Lay this store's changes over what the file holds now, which another instance may have written.
    SecretMap merged;
    bool movedAside = false;
    if (!Load(&key, merged, movedAside)) return false;
    // A file refused now was changed behind this store's back; what this store read earlier was
    // authentic and is kept.
    if (movedAside) merged = values;
    for (const auto& [name, change] : pending) {
        if (change) {
            merged.insert_or_assign(name, *change);
        } else if (auto it = merged.find(name); it != merged.end()) {
            merged.erase(it);
        }
    }
    if (!Write(key, merged)) return false;
    values = std::move(merged);
    pending.clear();
    lastFault = CredentialFault::None;
    lastError.clear();
    return true;
}

// Enciphers `all` under `key` and replaces the secrets file with it atomically.
bool CredentialStore::Write(const Key& key, const SecretMap& all) {
    const std::string context = fmt::format("cannot save the credential file '{}'", path.string());
    // Names are copied but secrets only viewed, which saves another copy to wipe; `all` must
    // outlive the view.
    std::map<std::string, std::string_view, std::less<>> view;
    for (const auto& [name, secret] : all)
        view.emplace(name, secret.bytes);
    std::vector<uint8_t> plain = Serialize(view);
    // ReadAll accepts 16777216 bytes and header and tag take 44, which leaves 16777172 for the
    // content. The bound also keeps the casts to int below in range.
    if (plain.size() > MaxFileBytes - HeaderSize - TagSize) {
        const size_t size = plain.size();
        Wipe(plain);
        // A larger file would be refused when read back.
        return Fail(CredentialFault::Io,
                    fmt::format("{}: the secrets take {} bytes, over the limit of {} bytes", context, size,
                                MaxFileBytes - HeaderSize - TagSize));
    }
    std::vector<uint8_t> file(Magic.begin(), Magic.end());
    file.insert(file.end(), key.id.begin(), key.id.end());
    // Brought to its full size before pointers into it are taken, since growing later could move
    // the buffer.
    file.resize(HeaderSize + plain.size() + TagSize);
    uint8_t* nonce = file.data() + Magic.size() + KeyIdSize;
    // Each write draws a new nonce, because GCM loses its protection when one repeats under the
    // same key. An empty `aad` stands for a failed random source and makes `sealed` false.
    const std::vector<uint8_t> aad =
        (RAND_bytes(nonce, NonceSize) == 1) ? AssociatedData(file.data()) : std::vector<uint8_t>{};
    CipherContext cipher;
    int produced = 0;
    int finalBytes = 0;
    // The tag exists only after EVP_EncryptFinal_ex, so it is fetched last. For 16 bytes of
    // content it goes to offset 28 + 16 = 44 of a 60-byte file.
    const bool sealed =
        !aad.empty() && cipher.ctx &&
        EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(cipher.ctx, nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(cipher.ctx, nullptr, &produced, aad.data(), static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(cipher.ctx, file.data() + HeaderSize, &produced, plain.data(),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(cipher.ctx, file.data() + HeaderSize + produced, &finalBytes) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, TagSize,
                            file.data() + HeaderSize + plain.size()) == 1;
    // Comes before the check, so the plain text is wiped on failure as well.
    Wipe(plain);
    if (!sealed) return Fail(CredentialFault::Io, context + ": the cipher failed");

    // Made in the same folder, because rename is atomic only within one file system.
    std::string temporary = path.string() + ".new-XXXXXX";
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.Get() < 0) return Fail(CredentialFault::Io, fmt::format("{}: {}", context, Errno()));
    // The content is flushed and closed before the rename, so the path leads to either the old
    // file or the whole new one.
    const bool written = ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), file.data(), file.size()) &&
                         ::fsync(fd.Get()) == 0 && fd.Close() &&
                         ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        // Saved before unlink can change it.
        const int error = errno;
        ::unlink(temporary.c_str());
        return Fail(CredentialFault::Io, fmt::format("{}: {}", context, Errno(error)));
    }
    // The new file is already in place, so a failed folder flush does not turn the save into a
    // failure.
    SyncFolder(FolderOf(path));
    return true;
}

namespace {

std::shared_ptr<CredentialStore>& CurrentSlot() {
    static std::shared_ptr<CredentialStore> current;
    return current;
}

}  // namespace

CredentialStore& CredentialStore::Current() {
    auto& slot = CurrentSlot();
    if (!slot) {
        slot = std::make_shared<CredentialStore>(Device::PersistentDataPath() / "credentials.dat");
        // A missing key was reported as a warning by the opening.
        if (slot->LastFault() != CredentialFault::None && slot->LastFault() != CredentialFault::KeyMissing)
            Debug::LogError(fmt::format("Credentials: {}", slot->LastError()));
    }
    return *slot;
}

// The caller gets the previous store and can put it back. After a null `store`, the next Current
// opens the default one. A reference taken from Current lasts only while someone still holds that
// store.
std::shared_ptr<CredentialStore> CredentialStore::SetCurrent(std::shared_ptr<CredentialStore> store) {
    auto previous = std::move(CurrentSlot());
    CurrentSlot() = std::move(store);
    return previous;
}

}  // namespace Engine
