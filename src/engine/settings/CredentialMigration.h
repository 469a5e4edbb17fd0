#pragma once
// Secrets that older installations kept in the plain settings, moved into the credential store.
//
// The order of the steps keeps the secret somewhere durable at every moment: it is saved in the
// credential store first, and only once that save succeeded is the plain copy deleted and the plain
// settings saved. A failure at either step is reported with its reason and loses nothing: a failed
// credential save leaves the plain copy as it was; a failed plain save leaves the deletion pending
// there for the next Save, while the secret is already safe in the store.
//
// Secrets never reach the log or the error texts. Main thread only.

#include <string>
#include <string_view>

#include "engine/settings/CredentialStore.h"
#include "engine/settings/Settings.h"

namespace Engine {

struct SecretMove {
    enum class Outcome {
        // The plain settings hold nothing under the name.
        NothingToMove,
        // The secret is in the credential store and gone from the plain settings, both saved.
        Moved,
        // A save failed; `error` says which and why.
        Failed,
    };
    Outcome outcome = Outcome::NothingToMove;
    std::string error;

    [[nodiscard]] bool Ok() const noexcept { return outcome != Outcome::Failed; }
};

// The secret under `name` for pre-filling: the credential store's, else an old plain copy, else empty.
[[nodiscard]] std::string ReadProtectedSecret(const Settings& plain, const CredentialStore& store,
                                              std::string_view name);

// Stores `secret` under `name` in the credential store, saves it, then removes any plain copy and
// saves the plain settings. NothingToMove when there was no plain copy (the store was still saved).
SecretMove StoreProtectedSecret(Settings& plain, CredentialStore& store, std::string_view name,
                                std::string_view secret);

// Moves the plain copy under `name` into the credential store. When the store already holds a secret
// under that name, it is the newer one (stored after the plain copy was written) and is kept; the
// plain copy is only removed.
SecretMove MigratePlainSecret(Settings& plain, CredentialStore& store, std::string_view name);

}  // namespace Engine
