#pragma once
// A static method that can be run with up to three arguments.

#include <any>

namespace ET {

class IStaticMethod {
public:
    virtual ~IStaticMethod() = default;
    virtual void Run() = 0;
    virtual void Run(std::any a) = 0;
    virtual void Run(std::any a, std::any b) = 0;
    virtual void Run(std::any a, std::any b, std::any c) = 0;
};

}  // namespace ET
