#pragma once
// Timer handlers. A handler class derives from ATimer<T> and carries one TimerAttribute per timer
// type number it serves; the timer component finds it through the type registry and calls it with
// the argument the timer was created with. Main thread only.

#include "runtime/core/Object.h"

namespace ET {

class ITimer {
public:
    virtual ~ITimer() = default;
    virtual void Handle(ObjectRef args) = 0;
};

template <class T>
class ATimer : public Object, public ITimer {
public:
    // The argument as a T; null when it is not one.
    void Handle(ObjectRef args) override { Run(dynamic_cast<T*>(args.get())); }
    virtual void Run(T* t) = 0;
};

}  // namespace ET
