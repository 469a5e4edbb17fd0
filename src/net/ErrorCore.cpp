/*
 * Turns an error code into the text of its constant's name by searching a table built at compile
 * time. The table pairs each listed constant with its own identifier, so number and text cannot
 * drift apart. The returned views point at string literals, which live as long as the program.
 */
#include "net/ErrorCore.h"

#include <array>
#include <utility>

namespace ET {

std::string_view ErrorCore::Name(int32_t error) {
// One identifier yields both the value and, through #name, its text. A constant renamed in the
// header therefore stops this table from compiling until the entry is renamed too.
#define TESSEL_ERROR_NAME(name) std::pair<int32_t, std::string_view>(name, #name)
    static constexpr std::array names = {
        TESSEL_ERROR_NAME(ERR_KcpConnectTimeout),
        TESSEL_ERROR_NAME(ERR_PeerDisconnect),
        TESSEL_ERROR_NAME(ERR_SocketCantSend),
        TESSEL_ERROR_NAME(ERR_SocketError),
        TESSEL_ERROR_NAME(ERR_KcpWaitSendSizeTooLarge),
        TESSEL_ERROR_NAME(ERR_KcpCreateError),
        TESSEL_ERROR_NAME(ERR_SendMessageNotFoundTChannel),
        TESSEL_ERROR_NAME(ERR_TChannelRecvError),
        TESSEL_ERROR_NAME(ERR_MessageSocketParserError),
        TESSEL_ERROR_NAME(ERR_KcpNotFoundChannel),
        TESSEL_ERROR_NAME(ERR_WebsocketSendError),
        TESSEL_ERROR_NAME(ERR_WebsocketPeerReset),
        TESSEL_ERROR_NAME(ERR_WebsocketMessageTooBig),
        TESSEL_ERROR_NAME(ERR_WebsocketRecvError),
        TESSEL_ERROR_NAME(ERR_KcpReadNotSame),
        TESSEL_ERROR_NAME(ERR_KcpSplitError),
        TESSEL_ERROR_NAME(ERR_KcpSplitCountError),
        TESSEL_ERROR_NAME(ERR_MyErrorCode),
        TESSEL_ERROR_NAME(ERR_ActorLocationSenderTimeout),
        TESSEL_ERROR_NAME(ERR_PacketParserError),
        TESSEL_ERROR_NAME(ERR_KcpChannelAcceptTimeout),
        TESSEL_ERROR_NAME(ERR_KcpRemoteDisconnect),
        TESSEL_ERROR_NAME(ERR_WebsocketError),
        TESSEL_ERROR_NAME(ERR_WebsocketConnectError),
        TESSEL_ERROR_NAME(ERR_RpcFail),
        TESSEL_ERROR_NAME(ERR_ReloadFail),
        TESSEL_ERROR_NAME(ERR_ConnectGateKeyError),
        TESSEL_ERROR_NAME(ERR_SessionSendOrRecvTimeout),
        TESSEL_ERROR_NAME(ERR_OuterSessionRecvInnerMessage),
        TESSEL_ERROR_NAME(ERR_NotFoundActor),
        TESSEL_ERROR_NAME(ERR_ActorTimeout),
        TESSEL_ERROR_NAME(ERR_UnverifiedSessionSendMessage),
        TESSEL_ERROR_NAME(ERR_ActorLocationSenderTimeout2),
        TESSEL_ERROR_NAME(ERR_ActorLocationSenderTimeout3),
        TESSEL_ERROR_NAME(ERR_ActorLocationSenderTimeout4),
        TESSEL_ERROR_NAME(ERR_ActorLocationSenderTimeout5),
        TESSEL_ERROR_NAME(ERR_KcpRouterTimeout),
        TESSEL_ERROR_NAME(ERR_KcpRouterTooManyPackets),
        TESSEL_ERROR_NAME(ERR_Exception),
        TESSEL_ERROR_NAME(ERR_Cancel),
    };
#undef TESSEL_ERROR_NAME
    // The first match wins, so order would matter for equal values. 110402 gives
    // ERR_KcpRouterTooManyPackets; ERR_KcpRouterSame has the same value and is not listed.
    for (const auto& [code, name] : names) {
        if (code == error) return name;
    }
    // An unlisted code, such as 0, gives an empty view, so a caller that wants to show it has to
    // fall back on the number.
    return {};
}

}  // namespace ET
