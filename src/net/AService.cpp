#include "net/AService.h"

#include <random>

#include "net/ErrorCore.h"

namespace ET {

// The work guard keeps the context from stopping when no operation is pending; a stopped context
// would run no handlers until restarted.
AService::AService(ET::ThreadSynchronizationContext& context, ET::ServiceType serviceType)
    : ServiceType(serviceType),
      ThreadSynchronizationContext(&context),
      ioContext(1),
      work(boost::asio::make_work_guard(ioContext)) {}

AService::~AService() = default;

int64_t AService::CreateConnectChannelId(uint32_t localConn) {
    // Decremented before use, so the first id carries 2147483646 in its upper half; accept ids
    // start at 2 and climb, which keeps the two ranges far apart.
    --connectIdGenerater;
    return static_cast<int64_t>(static_cast<uint64_t>(connectIdGenerater) << 32 | localConn);
}

int64_t AService::CreateAcceptChannelId(uint32_t localConn) {
    ++acceptIdGenerater;
    return static_cast<int64_t>(static_cast<uint64_t>(acceptIdGenerater) << 32 | localConn);
}

uint32_t AService::CreateRandomLocalConn() {
    static thread_local std::mt19937 random(std::random_device{}());
    // Setting bit 30 means the number is never 0.
    return static_cast<uint32_t>(random()) | 0x40000000u;
}

void AService::Dispose() {
    disposed = true;
}

void AService::OnRead(int64_t channelId, std::vector<uint8_t>& bytes) {
    if (ReadByteBufferCallback) ReadByteBufferCallback(channelId, bytes);
}

void AService::OnError(int64_t channelId, int32_t error) {
    Remove(channelId);
    if (ErrorCallback) ErrorCallback(channelId, error);
}

void AService::ReportChannelNotFound(int64_t channelId) {
    if (reportingNotFound.contains(channelId)) {
        deferredNotFound.insert(channelId);
        return;
    }
    reportingNotFound.insert(channelId);
    try {
        OnError(channelId, ErrorCore::ERR_SendMessageNotFoundTChannel);
    } catch (...) {
        reportingNotFound.erase(channelId);
        throw;
    }
    reportingNotFound.erase(channelId);
}

void AService::ReportDeferredErrors() {
    if (deferredNotFound.empty()) return;
    std::vector<int64_t> ids(deferredNotFound.begin(), deferredNotFound.end());
    deferredNotFound.clear();
    for (int64_t id : ids) {
        if (IsDisposed()) return;
        // The send found no channel when it was made; one made under the id since is not removed.
        reportingNotFound.insert(id);
        try {
            if (ErrorCallback) ErrorCallback(id, ErrorCore::ERR_SendMessageNotFoundTChannel);
        } catch (...) {
            reportingNotFound.erase(id);
            throw;
        }
        reportingNotFound.erase(id);
    }
}

void AService::OnAccept(int64_t channelId, const IPEndPoint& address) {
    if (AcceptCallback) AcceptCallback(channelId, address);
}

size_t AService::PollIo() {
    if (polling) return 0;
    polling = true;
    size_t count = 0;
    try {
        ReportDeferredErrors();
        count = BeforePoll();
        // A poll whose start already handled reads may leave the reactor pass (a system call that
        // also looks again at the sockets just read) to the next poll, but never two polls in a
        // row: other completions wait at most one poll longer.
        if (count > 0 && !reactorPassSkipped) {
            reactorPassSkipped = true;
        } else {
            reactorPassSkipped = false;
            count += ioContext.poll();
        }
    } catch (...) {
        polling = false;
        throw;
    }
    polling = false;
    return count;
}

size_t AService::Poll(std::chrono::milliseconds timeout) {
    if (polling) return 0;
    polling = true;
    size_t count = 0;
    try {
        // Completions handled before the poll end the wait.
        count = BeforePoll();
        if (count == 0) count = ioContext.run_one_for(timeout);
        count += ioContext.poll();
    } catch (...) {
        polling = false;
        throw;
    }
    polling = false;
    return count;
}

}  // namespace ET
