// Name resolution: the system resolver on names this machine knows without a network, and the table.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/device/NameResolver.h"

namespace {

TEST(NameResolver, TheSystemResolverAnswersLocalNamesAndNumericTextsAndFailsAsAValue) {
    Engine::SystemNameResolver resolver;
    auto local = resolver.Resolve("localhost");
    ASSERT_TRUE(local.error.empty()) << local.error;
    EXPECT_TRUE(std::find(local.addresses.begin(), local.addresses.end(), "127.0.0.1") !=
                    local.addresses.end() ||
                std::find(local.addresses.begin(), local.addresses.end(), "::1") != local.addresses.end());
    EXPECT_EQ(resolver.Resolve("127.0.0.1").addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(resolver.Resolve("::1").addresses, std::vector<std::string>{"::1"});
    // Names that could only fail through a DNS server are not tried: the tests stay off the network.
    for (std::string_view bad : {std::string_view(""), std::string_view("a\0b", 3)}) {
        auto result = resolver.Resolve(bad);
        EXPECT_TRUE(result.addresses.empty());
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(NameResolver, TheTableStandsInForTheSystemWhenInstalled) {
    auto previous = Engine::NameResolver::SetCurrent(std::make_shared<Engine::TableNameResolver>(
        std::map<std::string, std::vector<std::string>, std::less<>>{
            {"login.example.com", {"127.0.0.1", "::1"}}}));
    EXPECT_EQ(Engine::NameResolver::Current()->Resolve("login.example.com").addresses,
              (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(Engine::NameResolver::Current()->Resolve("other.example.com").error,
              "cannot resolve other.example.com: not in the table");
    Engine::NameResolver::SetCurrent(previous);
}

}  // namespace
