#pragma once
// Asynchronous event handlers: like AEvent<A>, but Run returns a task that the publisher may await.

#include "runtime/core/Attributes.h"
#include "runtime/core/Object.h"
#include "runtime/core/Type.h"
#include "runtime/event/IEvent.h"
#include "runtime/task/ETTask.h"

namespace ET {

template <class A>
class AEventAsync : public Object, public IEvent {
public:
    static AttributeList Attributes() { return DeclareAttributes<AEventAsync>(EventAttribute{}); }

    [[nodiscard]] const Type& GetEventType() const override { return TypeOf<A>(); }
    ETTask<> Handle(A a) { return Run(a); }

protected:
    virtual ETTask<> Run(A args) = 0;
};

}  // namespace ET
