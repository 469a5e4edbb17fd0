#pragma once
// The runtime's cancellation token: a set of parameterless callbacks that `Cancel` runs once.
//
// Timer waits and result waits take a token and add their own cancel action to it. Being a set, the
// token holds a callback once: an `Action` built anew from the same operation and captured state is
// the same callback, so it can be removed or added again without doubling. Once cancelled the token
// holds nothing and stays cancelled; it is never reset. Held through `Ref`; main thread only.

#include <tsl/robin_set.h>

#include <optional>

#include "runtime/core/Action.h"
#include "runtime/core/Object.h"

namespace ET {

class ETCancellationToken : public Object {
public:
    // Adds the callback (once). Fails with InvalidOperationException on a cancelled token.
    void Add(const Action& callback);
    // Removes the callback if present; does nothing on a cancelled token.
    void Remove(const Action& callback);
    [[nodiscard]] bool IsCancel() const noexcept { return !actions.has_value(); }
    // Marks the token cancelled, then runs every callback that was added, in no particular order.
    // Callbacks see the token already cancelled. An exception from a callback skips the remaining
    // ones and reaches the caller. Does nothing on a cancelled token.
    void Cancel();

    // Adds a callback for the lifetime of the registration: the callback is removed again when the
    // registration ends, however the scope that holds it ends (a coroutine frame that finishes, fails
    // or is destroyed unresumed). A null token registers nothing.
    class Registration {
    public:
        Registration(Ref<ETCancellationToken> token, Action callback)
            : token(std::move(token)), callback(callback) {
            if (this->token) this->token->Add(this->callback);
        }
        ~Registration() {
            if (token) token->Remove(callback);
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        Ref<ETCancellationToken> token;
        Action callback;
    };

private:
    // Guarded by the main thread. Absent once cancelled.
    std::optional<tsl::robin_set<Action, ActionHash>> actions{std::in_place};
};

}  // namespace ET
