#pragma once
// Cancels a token after a delay. The delay is a timer wait of the current TimerComponent that runs to
// its end even when the token is cancelled sooner by other code; it then finds the token cancelled
// and does nothing. A delay of 0 cancels the token before CancelAfter returns. Main thread only.

#include <cstdint>

#include "runtime/task/ETCancellationToken.h"
#include "runtime/task/ETTask.h"

namespace ET {

struct ETCancelationTokenHelper {
    static ETTask<> CancelAfter(Ref<ETCancellationToken> self, int64_t afterTimeCancel);
};

}  // namespace ET
