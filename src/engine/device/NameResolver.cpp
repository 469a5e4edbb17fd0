/*
 * Host names are turned into address texts by a replaceable process-wide resolver, backed either
 * by the system's lookup or by a fixed table. Both report failure through the result's error text
 * and leave the address list empty. The slot's mutex covers only fetching or swapping the
 * resolver; callers hold a shared pointer, so a lookup under way keeps its resolver alive after a
 * swap.
 */
#include "engine/device/NameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

namespace Engine {

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<NameResolver> resolver;
};

Slot& Shared() {
    static auto* slot = new Slot();
    return *slot;
}

}  // namespace

std::shared_ptr<NameResolver> NameResolver::Current() {
    Slot& slot = Shared();
    std::lock_guard lock(slot.mutex);
    // The system resolver is made on first demand, and again after SetCurrent was given null, so
    // the caller never receives null.
    if (!slot.resolver) slot.resolver = std::make_shared<SystemNameResolver>();
    return slot.resolver;
}

std::shared_ptr<NameResolver> NameResolver::SetCurrent(std::shared_ptr<NameResolver> resolver) {
    Slot& slot = Shared();
    std::lock_guard lock(slot.mutex);
    // Null when no resolver was installed or requested before; passing that back later restores
    // the system default.
    auto previous = std::move(slot.resolver);
    slot.resolver = std::move(resolver);
    return previous;
}

ResolveResult SystemNameResolver::Resolve(std::string_view host) const {
    ResolveResult result;
    std::string name(host);
    // The lookup takes a C string, which ends at the first NUL: "a\0b" would be resolved as "a",
    // so such names are refused.
    if (name.empty() || name.find('\0') != std::string::npos) {
        result.error = "cannot resolve an empty or malformed host name";
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the lookup from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        result.error = "cannot resolve " + name + ": " + gai_strerror(status);
        return result;
    }
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (entry->ai_family == AF_INET) address = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
        if (entry->ai_family == AF_INET6)
            address = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        // Entries of other families leave the address null and are skipped, as are those that
        // cannot be turned into text.
        if (!address || !inet_ntop(entry->ai_family, address, text, sizeof text)) continue;
        // Repeated addresses are dropped while the order the system returned is kept.
        if (std::find(result.addresses.begin(), result.addresses.end(), text) == result.addresses.end())
            result.addresses.emplace_back(text);
    }
    freeaddrinfo(found);
    if (result.addresses.empty()) result.error = "cannot resolve " + name + ": no addresses";
    return result;
}

ResolveResult TableNameResolver::Resolve(std::string_view host) const {
    ResolveResult result;
    auto found = table.find(host);
    // A name listed with no addresses fails just like one that is absent, so a result without an
    // error has at least one address.
    if (found == table.end() || found->second.empty())
        result.error = "cannot resolve " + std::string(host) + ": not in the table";
    else
        result.addresses = found->second;
    return result;
}

}  // namespace Engine
