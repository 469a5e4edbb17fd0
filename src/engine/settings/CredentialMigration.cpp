/*
 * Moves a secret from the plain settings to the credential store in steps that each return a
 * SecretMove, stopping at the first that fails. Storing and migrating share the same tail,
 * SaveStore and then RemovePlainCopy.
 */
#include "engine/settings/CredentialMigration.h"

#include <fmt/format.h>

namespace Engine {

namespace {

// The credential store already holds the secret (saved); removes the plain copy.
SecretMove RemovePlainCopy(Settings& plain, std::string_view name) {
    if (!plain.HasKey(name)) return {SecretMove::Outcome::NothingToMove, {}};
    plain.DeleteKey(name);
    if (!plain.Save()) {
        return {SecretMove::Outcome::Failed,
                fmt::format("'{}' is in the credential store, but its plain copy could not be removed: {}",
                            name, plain.LastError())};
    }
    return {SecretMove::Outcome::Moved, {}};
}

SecretMove SaveStore(CredentialStore& store, std::string_view name) {
    // The default result is NothingToMove, which counts as Ok, so the callers go on to the plain
    // copy.
    if (store.Save()) return {};
    return {SecretMove::Outcome::Failed,
            fmt::format("'{}' could not be saved in the credential store: {}", name, store.LastError())};
}

}  // namespace

std::string ReadProtectedSecret(const Settings& plain, const CredentialStore& store, std::string_view name) {
    if (auto secret = store.Get(name)) return std::move(*secret);
    return plain.GetString(name);
}

SecretMove StoreProtectedSecret(Settings& plain, CredentialStore& store, std::string_view name,
                                std::string_view secret) {
    store.Set(name, secret);
    if (SecretMove saved = SaveStore(store, name); !saved.Ok()) return saved;
    return RemovePlainCopy(plain, name);
}

SecretMove MigratePlainSecret(Settings& plain, CredentialStore& store, std::string_view name) {
    if (!plain.HasKey(name)) return {SecretMove::Outcome::NothingToMove, {}};
    if (!store.Has(name)) store.Set(name, plain.GetString(name));
    // Saves even when the store already had the name: that value may still be an unsaved change,
    // and the plain copy must not go before it is on disk.
    if (SecretMove saved = SaveStore(store, name); !saved.Ok()) return saved;
    return RemovePlainCopy(plain, name);
}

}  // namespace Engine
