#include "runtime/task/ETCancellationToken.h"

#include <utility>

#include "runtime/core/Exceptions.h"

namespace ET {

void ETCancellationToken::Add(const Action& callback) {
    if (!actions)
        throw InvalidOperationException("ETCancellationToken is cancelled: no callback can be added.");
    actions->insert(callback);
}

void ETCancellationToken::Remove(const Action& callback) {
    if (actions) actions->erase(callback);
}

void ETCancellationToken::Cancel() {
    if (!actions) return;
    tsl::robin_set<Action, ActionHash> taken = std::move(*actions);
    actions.reset();
    // Only the local set is used from here: a callback may drop the last reference to this token.
    for (const Action& callback : taken)
        callback();
}

}  // namespace ET
