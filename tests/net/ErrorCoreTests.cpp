// The network error codes: which remote-call errors are raised, and the names the tools print.

#include <gtest/gtest.h>

#include "net/ErrorCore.h"

namespace ET {
namespace {

TEST(ErrorCore, RemoteCallErrorsBelowCancelAreRaised) {
    struct Case {
        int32_t error;
        bool raised;
    };
    const Case cases[] = {
        {0, false},     {-1, false},     {-2, true},     {ErrorCore::ERR_PeerDisconnect, true},
        {200000, true}, {200001, false}, {300000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ErrorCore::IsRpcNeedThrowException(c.error), c.raised) << c.error;
}

TEST(ErrorCore, NamesOfCodes) {
    EXPECT_EQ(ErrorCore::Name(100208), "ERR_PeerDisconnect");
    EXPECT_EQ(ErrorCore::Name(110005), "ERR_PacketParserError");
    EXPECT_EQ(ErrorCore::Name(110402), "ERR_KcpRouterTooManyPackets");  // shared with ERR_KcpRouterSame
    EXPECT_EQ(ErrorCore::ERR_KcpRouterSame, 110402);
    EXPECT_EQ(ErrorCore::Name(200001), "ERR_Cancel");
    EXPECT_TRUE(ErrorCore::Name(111).empty());  // a socket error of the system
}

}  // namespace
}  // namespace ET
