#pragma once
// The network error codes that channels report through their service's error callback, and the rule
// that tells which remote-call errors are raised. Socket errors that the operating system reports
// pass through as their own (errno) values.

#include <cstdint>
#include <string_view>

namespace ET {

struct ErrorCore {
    static constexpr int32_t ERR_KcpConnectTimeout = 100205;
    static constexpr int32_t ERR_PeerDisconnect = 100208;
    static constexpr int32_t ERR_SocketCantSend = 100209;
    static constexpr int32_t ERR_SocketError = 100210;
    static constexpr int32_t ERR_KcpWaitSendSizeTooLarge = 100211;
    static constexpr int32_t ERR_KcpCreateError = 100212;
    static constexpr int32_t ERR_SendMessageNotFoundTChannel = 100213;
    static constexpr int32_t ERR_TChannelRecvError = 100214;
    static constexpr int32_t ERR_MessageSocketParserError = 100215;
    static constexpr int32_t ERR_KcpNotFoundChannel = 100216;
    static constexpr int32_t ERR_WebsocketSendError = 100217;
    static constexpr int32_t ERR_WebsocketPeerReset = 100218;
    static constexpr int32_t ERR_WebsocketMessageTooBig = 100219;
    static constexpr int32_t ERR_WebsocketRecvError = 100220;
    static constexpr int32_t ERR_KcpReadNotSame = 100230;
    static constexpr int32_t ERR_KcpSplitError = 100231;
    static constexpr int32_t ERR_KcpSplitCountError = 100232;

    static constexpr int32_t ERR_MyErrorCode = 110000;
    static constexpr int32_t ERR_ActorLocationSenderTimeout = 110004;
    static constexpr int32_t ERR_PacketParserError = 110005;
    static constexpr int32_t ERR_KcpChannelAcceptTimeout = 110206;
    static constexpr int32_t ERR_KcpRemoteDisconnect = 110207;
    static constexpr int32_t ERR_WebsocketError = 110303;
    static constexpr int32_t ERR_WebsocketConnectError = 110304;
    static constexpr int32_t ERR_RpcFail = 110307;
    static constexpr int32_t ERR_ReloadFail = 110308;
    static constexpr int32_t ERR_ConnectGateKeyError = 110309;
    static constexpr int32_t ERR_SessionSendOrRecvTimeout = 110311;
    static constexpr int32_t ERR_OuterSessionRecvInnerMessage = 110312;
    static constexpr int32_t ERR_NotFoundActor = 110313;
    static constexpr int32_t ERR_ActorTimeout = 110315;
    static constexpr int32_t ERR_UnverifiedSessionSendMessage = 110316;
    static constexpr int32_t ERR_ActorLocationSenderTimeout2 = 110317;
    static constexpr int32_t ERR_ActorLocationSenderTimeout3 = 110318;
    static constexpr int32_t ERR_ActorLocationSenderTimeout4 = 110319;
    static constexpr int32_t ERR_ActorLocationSenderTimeout5 = 110320;
    static constexpr int32_t ERR_KcpRouterTimeout = 110401;
    static constexpr int32_t ERR_KcpRouterTooManyPackets = 110402;
    static constexpr int32_t ERR_KcpRouterSame = 110402;

    static constexpr int32_t ERR_Exception = 200000;
    static constexpr int32_t ERR_Cancel = 200001;

    // False for 0 and -1; otherwise true exactly below ERR_Cancel, so ERR_Exception is raised and
    // ERR_Cancel and larger codes are not.
    [[nodiscard]] static constexpr bool IsRpcNeedThrowException(int32_t error) {
        if (error == 0 || error == -1) return false;
        return error < ERR_Cancel;
    }

    // The name of a code ("ERR_PeerDisconnect"); the first name where two share a code; empty for a
    // code that is not one of these (a socket error of the operating system).
    [[nodiscard]] static std::string_view Name(int32_t error);
};

}  // namespace ET
