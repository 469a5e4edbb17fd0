#pragma once
// Name resolution behind an interface: the system's resolver (getaddrinfo) for the client, and a
// fixed table for tests, so that code which looks names up runs without a network.
//
// Failures are values: no addresses and the reason. Addresses are numeric texts ("127.0.0.1",
// "::1"), in the resolver's order, without repeats. `Current()` is the process's resolver (the system
// one unless another is installed). Resolving may block (the system resolver); any thread.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

struct ResolveResult {
    std::vector<std::string> addresses;
    std::string error;
};

class NameResolver {
public:
    virtual ~NameResolver() = default;
    [[nodiscard]] virtual ResolveResult Resolve(std::string_view host) const = 0;

    static std::shared_ptr<NameResolver> Current();
    // Installs `resolver` (null: the system resolver) and returns the previous one.
    static std::shared_ptr<NameResolver> SetCurrent(std::shared_ptr<NameResolver> resolver);
};

class SystemNameResolver final : public NameResolver {
public:
    [[nodiscard]] ResolveResult Resolve(std::string_view host) const override;
};

class TableNameResolver final : public NameResolver {
public:
    explicit TableNameResolver(std::map<std::string, std::vector<std::string>, std::less<>> table)
        : table(std::move(table)) {}
    [[nodiscard]] ResolveResult Resolve(std::string_view host) const override;

private:
    std::map<std::string, std::vector<std::string>, std::less<>> table;
};

}  // namespace Engine
