#pragma once
// Event handlers. An event is a value (a struct); a handler class derives from AEvent<A> (synchronous)
// and is found by the EventAttribute its base carries. The asynchronous base lives with the task
// type (AEventAsync.h). Main thread only.

#include "runtime/core/Attributes.h"
#include "runtime/core/Object.h"
#include "runtime/core/Type.h"

namespace ET {

class IEvent {
public:
    virtual ~IEvent() = default;
    // The event class the handler handles.
    [[nodiscard]] virtual const Type& GetEventType() const = 0;
};

template <class A>
class AEvent : public Object, public IEvent {
public:
    static AttributeList Attributes() { return DeclareAttributes<AEvent>(EventAttribute{}); }

    [[nodiscard]] const Type& GetEventType() const override { return TypeOf<A>(); }
    void Handle(A a) { Run(a); }

protected:
    virtual void Run(A args) = 0;
};

}  // namespace ET
