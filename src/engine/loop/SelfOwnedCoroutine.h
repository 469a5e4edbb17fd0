#pragma once
// Which coroutines the frame loop may destroy.
//
// A coroutine parked on the loop is destroyed, never resumed, when its wait ends without completing
// (its Application goes, or the wait's owner does). That is sound only for a coroutine whose frame
// nothing else frees: a coroutine type whose return object destroys the frame would see it destroyed
// twice. The frame awaitables and WhenAll therefore only accept self-owned coroutines, checked at
// compile time:
//   - a promise whose final_suspend() returns std::suspend_never frees its own frame as it finishes
//     (fire-and-forget types such as Engine::Detached); nobody else can hold its frame safely;
//   - any other promise opts in by declaring the member type `SelfOwnedFrame`, a promise to
//     finish by freeing its own frame and to treat a destruction while suspended as its end (the
//     runtime's ETTask, which abandons its awaiter when that happens).

#include <concepts>
#include <coroutine>
#include <type_traits>
#include <utility>

namespace Engine {

template <class Promise>
concept SelfOwnedCoroutine =
    std::same_as<std::remove_cvref_t<decltype(std::declval<Promise&>().final_suspend())>,
                 std::suspend_never> || requires {
    typename Promise::SelfOwnedFrame;
};

}  // namespace Engine
