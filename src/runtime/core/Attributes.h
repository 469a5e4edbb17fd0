#pragma once
// The attribute classes by which the type registry finds systems, event handlers, timer handlers and
// game tables. A class places them with `DeclareAttributes<Self>(...)` in its static `Attributes()`
// (see Type.h); the registry indexes every concrete class under each BaseAttribute it carries.

#include <cstdint>

namespace ET {

// The platform's attribute root: anything a class can carry.
class Attribute {
public:
    virtual ~Attribute() = default;
};

class BaseAttribute : public Attribute {};

// Carried by every system base class, so every system class inherits it.
class ObjectSystemAttribute : public BaseAttribute {};

// Carried by the event-handler bases, so every handler class inherits it.
class EventAttribute : public BaseAttribute {};

class TimerAttribute : public BaseAttribute {
public:
    explicit TimerAttribute(int32_t type) : type(type) {}
    [[nodiscard]] int32_t Type() const { return type; }

private:
    int32_t type;
};

// Marks the game table classes.
class ConfigAttribute : public BaseAttribute {};

// Not a BaseAttribute: the registry ignores it.
class NoMemoryCheck : public Attribute {};

}  // namespace ET
