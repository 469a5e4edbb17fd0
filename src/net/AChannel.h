#pragma once
// Base of every channel: one connection of a service. `Id` is the channel's id in its service and
// becomes 0 when the channel is disposed, which is what `IsDisposed` tests. Channels belong to their
// service and are touched only on the service's thread.

#include <cstdint>

#include "net/IPEndPoint.h"

namespace ET {

enum class ChannelType : int32_t { Connect = 0, Accept = 1 };

class AChannel {
public:
    virtual ~AChannel() = default;
    AChannel(const AChannel&) = delete;
    AChannel& operator=(const AChannel&) = delete;

    int64_t Id = 0;
    ET::ChannelType ChannelType = ET::ChannelType::Connect;
    // The last error code the channel reported.
    int32_t Error = 0;
    IPEndPoint RemoteAddress;

    [[nodiscard]] bool IsDisposed() const { return Id == 0; }
    virtual void Dispose() = 0;

protected:
    AChannel(int64_t id, ET::ChannelType type) : Id(id), ChannelType(type) {}
};

}  // namespace ET
