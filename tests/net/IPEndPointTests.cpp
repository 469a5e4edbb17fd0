// Address texts of the socket services: IP literals with a port, in both families.

#include <gtest/gtest.h>

#include <string>

#include "net/IPEndPoint.h"
#include "runtime/core/Exceptions.h"

namespace ET {
namespace {

TEST(IPEndPoint, ParsesIPLiteralsWithAPortAndPrintsThemBack) {
    for (const std::string text : {"127.0.0.1:80", "[::1]:5000", "0.0.0.0:0", "[fe80::1]:65535"}) {
        EXPECT_EQ(IPEndPoint::Parse(text).ToString(), text);
    }
    EXPECT_EQ(IPEndPoint::Parse("10.1.2.3:4000").Port, 4000);
}

TEST(IPEndPoint, RefusesWhatIsNotAnAddressWithAPort) {
    for (const char* text : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:8x",
                             "example.com:80", "[::1]", ":80", "1.2.3:80", "::1:7"}) {
        EXPECT_THROW(IPEndPoint::Parse(text), ArgumentException) << text;
    }
}

}  // namespace
}  // namespace ET
