/*
 * Waits out a delay on the current TimerComponent, then cancels the token.
 */
#include "runtime/wait/ETCancelationTokenHelper.h"

#include "runtime/core/Exceptions.h"
#include "runtime/timer/TimerComponent.h"

namespace ET {

ETTask<> ETCancelationTokenHelper::CancelAfter(Ref<ETCancellationToken> self, int64_t afterTimeCancel) {
    if (self->IsCancel()) co_return;
    if (!TimerComponent::Instance) throw InvalidOperationException("CancelAfter needs a TimerComponent");
    // The token is not passed to the wait, so cancelling it early does not shorten the delay.
    co_await TimerComponent::Instance->WaitAsync(afterTimeCancel);
    if (self->IsCancel()) co_return;
    self->Cancel();
}

}  // namespace ET
