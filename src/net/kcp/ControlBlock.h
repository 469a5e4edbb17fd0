#pragma once
// One end of a KCP conversation: the reliable, ordered datagram protocol (ARQ) that the datagram
// service runs over UDP, wire-compatible with the published 1.x behaviour.
//
// The control block does no I/O. The caller gives it the time (a wrapping 32-bit millisecond count)
// through `Update`, hands every received datagram to `Input`, and receives finished datagrams through
// the output callback, which it forwards to its socket. `Check` says when `Update` is next due.
//
//     ET::Kcp::ControlBlock kcp(conv);
//     kcp.NoDelay(1, 10, 2, 1);
//     kcp.SetOutput([&](const uint8_t* data, int size) { socket.SendTo(data, size, peer); });
//     kcp.Send(message.data(), int(message.size()));
//     kcp.Update(now);                    // every Check(now), and after Input
//     kcp.Input(datagram, datagramSize);
//     int n = kcp.PeekSize();             // >= 0: a whole message is ready; Recv(buffer, n) takes it
//
// Results follow the protocol's convention: a negative integer is an error code, as listed per call.
//
// Ownership: the control block owns its queues, its segment pool and its assembly buffer; the
// callback owns whatever it captures. Segments are recycled through the pool, so a conversation in
// steady state allocates nothing per segment. The output callback runs inside `Update`, `Flush`
// and nothing else. From inside it the caller may `Send`, `Recv`, read state, change scalar
// settings, set a new callback (it takes over once the running one returns), and `Release` or
// destroy the control block (the flush stops at once and the memory goes when it has unwound);
// `Input`, `Update`, `Flush` and `SetMtu` from inside it throw
// `ET::InvalidOperationException`, as does any use of a released control block.
//
// Not thread-safe: one control block is used from one thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace ET::Kcp {

// Protocol constants, with the reference values.
inline constexpr uint32_t RtoNoDelay = 30;  // smallest rx_rto once no-delay is on
inline constexpr uint32_t RtoMin = 100;     // smallest rx_rto in normal mode
inline constexpr uint32_t RtoDefault = 200;
inline constexpr uint32_t RtoMax = 60000;
inline constexpr uint8_t CmdPush = 81;
inline constexpr uint8_t CmdAck = 82;
inline constexpr uint8_t CmdWindowAsk = 83;
inline constexpr uint8_t CmdWindowTell = 84;
inline constexpr uint32_t AskSend = 1;
inline constexpr uint32_t AskTell = 2;
inline constexpr uint32_t WindowSendDefault = 32;
inline constexpr uint32_t WindowReceiveDefault = 128;  // also the smallest receive window
inline constexpr uint32_t MtuDefault = 1400;
inline constexpr uint32_t IntervalDefault = 100;
inline constexpr uint32_t Overhead = 24;  // bytes of a segment header
inline constexpr uint32_t DeadLinkDefault = 20;
inline constexpr uint32_t ThreshInit = 2;
inline constexpr uint32_t ThreshMin = 2;
inline constexpr uint32_t ProbeInit = 7000;
inline constexpr uint32_t ProbeLimit = 120000;
inline constexpr int FastAckLimit = 5;
// A message may have at most this many fragments less one, so that it always fits a receive window.
inline constexpr uint32_t FragmentLimit = 128;

// The conversation number at the start of a datagram, read without a control block, to route it.
// None when the datagram is shorter than four bytes.
std::optional<uint32_t> GetConv(const uint8_t* data, size_t size);

// The state of a control block, under the protocol's own names. Read through `Inspect()`; written
// only through the configuration calls.
struct ControlState {
    uint32_t conv = 0;
    uint32_t mtu = MtuDefault;
    uint32_t mss = MtuDefault - Overhead;
    uint32_t state = 0;  // 0xFFFFFFFF once a segment has been sent dead_link times
    uint32_t snd_una = 0;
    uint32_t snd_nxt = 0;
    uint32_t rcv_nxt = 0;
    uint32_t ssthresh = ThreshInit;
    int32_t rx_rttval = 0;
    int32_t rx_srtt = 0;
    int32_t rx_rto = RtoDefault;
    int32_t rx_minrto = RtoMin;
    uint32_t snd_wnd = WindowSendDefault;
    uint32_t rcv_wnd = WindowReceiveDefault;
    uint32_t rmt_wnd = WindowReceiveDefault;
    uint32_t cwnd = 0;
    uint32_t incr = 0;
    uint32_t probe = 0;
    uint32_t current = 0;
    uint32_t interval = IntervalDefault;
    uint32_t ts_flush = IntervalDefault;
    uint32_t xmit = 0;  // timeout retransmissions so far
    uint32_t nrcv_buf = 0;
    uint32_t nsnd_buf = 0;
    uint32_t nrcv_que = 0;
    uint32_t nsnd_que = 0;
    uint32_t nodelay = 0;
    bool updated = false;
    uint32_t ts_probe = 0;
    uint32_t probe_wait = 0;
    uint32_t dead_link = DeadLinkDefault;
    uint32_t fastresend = 0;
    int fastlimit = FastAckLimit;
    bool nocwnd = false;
    bool stream = false;
    bool acceptAnyConv = false;
};

class ControlBlock {
public:
    // Receives each finished datagram; never called with a size of 0.
    using OutputCallback = std::function<void(const uint8_t* data, int size)>;

    // A control block for conversation `conv`, with the reference defaults.
    explicit ControlBlock(uint32_t conv);
    ~ControlBlock();
    ControlBlock(const ControlBlock&) = delete;
    ControlBlock& operator=(const ControlBlock&) = delete;
    ControlBlock(ControlBlock&& other) noexcept;
    ControlBlock& operator=(ControlBlock&& other) noexcept;

    // Frees the queues, the pool and the buffer. Every later call but `Inspect` and `Released`
    // throws. Safe from inside the output callback.
    void Release();
    [[nodiscard]] bool Released() const;

    void SetOutput(OutputCallback output);

    // Queues one message (stream mode: bytes) of `len` bytes; nothing is sent before the next flush.
    // Returns the bytes queued; -1 for a negative length (or a null buffer with a positive one),
    // -2 when the message would need 128 fragments or more.
    int Send(const uint8_t* data, int len);

    // Takes the next whole message into `buffer` and returns its length. A negative `len` peeks: it
    // copies up to -len bytes without removing anything. A null buffer discards the message.
    // -1: nothing queued; -2: the first message is not complete yet; -3: the buffer is too small.
    int Recv(uint8_t* buffer, int len);

    // Length of the next whole message, or -1 when none is ready.
    [[nodiscard]] int PeekSize() const;

    // Processes one received datagram. 0 on success; -1 when shorter than a header or a segment of
    // a foreign conversation is met; -2 when a segment's length runs past the datagram; -3 for an
    // unknown command. Segments before a bad one stay applied. A data segment whose fragment index
    // no receive window can hold is dropped unacknowledged, and at most 4 x rcv_wnd acknowledgements
    // wait for a flush (more are dropped), so a hostile peer cannot grow memory without bound.
    int Input(const uint8_t* data, size_t size);

    // Gives the time; flushes when a flush is due (at most once per interval, and at once on the
    // first call).
    void Update(uint32_t current);
    // Flushes now: acknowledgements, window probes, new and retransmitted data. Needs a prior Update.
    void Flush();
    // When Update is next due, for scheduling: `current` itself when it is due now.
    [[nodiscard]] uint32_t Check(uint32_t current) const;

    // Segments not yet acknowledged or not yet sent.
    [[nodiscard]] int WaitSnd() const;

    // Configuration. A negative argument leaves that setting as it is.
    //   nodelay: 0 normal, 1 fast (smaller minimum RTO, gentler back-off), 2 and up linear back-off;
    //   interval: flush period in ms, clamped to [10, 5000]; resend: fast retransmission after that
    //   many skipping ACKs, 0 off; nc: 1 ignores the congestion window.
    int NoDelay(int nodelay, int interval, int resend, int nc);
    int Interval(int interval);
    // A positive snd sets the send window; a positive rcv sets the receive window to at least 128.
    int WndSize(int snd, int rcv);
    // 0, or -1 when mtu < 50 (or too large for a datagram). Segments already queued are not re-cut.
    int SetMtu(int mtu);
    void SetMinRto(int minrto);
    void SetStream(bool stream);
    void SetDeadLink(uint32_t transmissions);
    // Fast retransmission only while a segment has been sent at most this many times (<= 0: always).
    void SetFastLimit(int limit);
    // Accept incoming segments whatever their conversation number. Off by default. Outgoing segments
    // keep the configured number either way.
    void SetAcceptAnyConv(bool accept);

    // Starts the sequence numbers of both directions at `sn` instead of 0; both ends of a
    // conversation must agree on it. Only on a fresh control block (nothing sent or received yet):
    // otherwise it throws `ET::InvalidOperationException`.
    void SetInitialSequence(uint32_t sn);

    [[nodiscard]] const ControlState& Inspect() const;

    struct Impl;

private:
    // The state, checked for a call: not moved from, not released, and (unless `fromCallback`
    // allows it) not inside the output callback.
    Impl& Use(const char* operation, bool fromCallback) const;

    Impl* impl;
};

}  // namespace ET::Kcp
