#include "net/kcp/ControlBlock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/Exceptions.h"

namespace ET::Kcp {

namespace {

// Wrap-around order of times and sequence numbers: later-or-equal when the result is >= 0.
inline int32_t Diff(uint32_t later, uint32_t earlier) {
    return static_cast<int32_t>(later - earlier);
}

inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// A datagram is a concatenation of segments; anything larger than this cannot travel over UDP.
constexpr int MtuLargest = 65535;

// One segment: its header fields, its retransmission bookkeeping and its payload. Segments live on
// exactly one intrusive list at a time (a queue of the control block or the pool's free list).
struct Segment {
    Segment* prev = nullptr;
    Segment* next = nullptr;
    uint32_t conv = 0;
    uint32_t cmd = 0;
    uint32_t frg = 0;
    uint32_t wnd = 0;
    uint32_t ts = 0;
    uint32_t sn = 0;
    uint32_t una = 0;
    uint32_t len = 0;
    uint32_t resendts = 0;
    uint32_t rto = 0;
    uint32_t fastack = 0;
    uint32_t xmit = 0;
    uint32_t capacity = 0;
    uint8_t* data = nullptr;

    Segment() = default;
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment() { delete[] data; }

    // Back to a blank segment that keeps its payload buffer.
    void Reset() {
        prev = next = nullptr;
        conv = cmd = frg = wnd = ts = sn = una = len = 0;
        resendts = rto = fastack = xmit = 0;
    }

    // Makes room for `size` payload bytes, keeping the ones already there.
    void Reserve(uint32_t size) {
        if (size <= capacity) return;
        auto* bigger = new uint8_t[size];
        if (len > 0) std::memcpy(bigger, data, len);
        delete[] data;
        data = bigger;
        capacity = size;
    }
};

// A doubly linked list of segments that it does not own.
class SegmentList {
public:
    [[nodiscard]] bool Empty() const { return head == nullptr; }
    [[nodiscard]] Segment* Front() const { return head; }
    [[nodiscard]] Segment* Back() const { return tail; }

    void PushBack(Segment* s) { InsertAfter(tail, s); }
    // Inserts `s` after `pos`, or at the front when `pos` is null.
    void InsertAfter(Segment* pos, Segment* s) {
        s->prev = pos;
        s->next = pos ? pos->next : head;
        if (s->next) {
            s->next->prev = s;
        } else {
            tail = s;
        }
        if (pos) {
            pos->next = s;
        } else {
            head = s;
        }
    }
    void Remove(Segment* s) {
        if (s->prev) {
            s->prev->next = s->next;
        } else {
            head = s->next;
        }
        if (s->next) {
            s->next->prev = s->prev;
        } else {
            tail = s->prev;
        }
        s->prev = s->next = nullptr;
    }
    Segment* PopFront() {
        Segment* s = head;
        if (s) Remove(s);
        return s;
    }

private:
    Segment* head = nullptr;
    Segment* tail = nullptr;
};

}  // namespace

std::optional<uint32_t> GetConv(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 4) return std::nullopt;
    return Get32(data);
}

struct ControlBlock::Impl {
    ControlState s;
    OutputCallback output;
    // A callback set from inside the running one, installed once that returns.
    OutputCallback pendingOutput;
    bool outputPending = false;

    // Queues, in the order a segment passes through them.
    SegmentList sndQueue;  // accepted by Send, no sn yet
    SegmentList sndBuf;    // in flight, ascending sn
    SegmentList rcvBuf;    // received out of order, ascending sn, all >= rcv_nxt
    SegmentList rcvQueue;  // in order, for the application

    // Recycled segments with their payload buffers. Kept up to a bound that covers what a flush
    // cycle frees at the configured windows, so that steady traffic allocates nothing, and capped so
    // that a burst through huge windows does not stay held.
    SegmentList pool;
    uint32_t pooled = 0;
    static constexpr uint32_t PoolCap = 8192;

    std::vector<std::pair<uint32_t, uint32_t>> acklist;  // (sn, ts) to acknowledge, in arrival order
    std::vector<uint8_t> buffer;                         // datagram under assembly
    size_t bufferLength = 0;

    // Calls in progress that hold this state alive, and whether its owner has gone meanwhile.
    int pins = 0;
    bool ownerGone = false;
    bool released = false;
    bool emitting = false;  // inside the output callback

    explicit Impl(uint32_t conv) {
        s.conv = conv;
        buffer.resize(BufferSize(s.mtu));
        acklist.reserve(8);
    }
    ~Impl() { FreeAll(); }

    static size_t BufferSize(uint32_t mtu) { return (size_t(mtu) + Overhead) * 3; }

    void FreeList(SegmentList& list) {
        while (Segment* seg = list.PopFront())
            delete seg;
    }
    void FreeAll() {
        FreeList(sndQueue);
        FreeList(sndBuf);
        FreeList(rcvBuf);
        FreeList(rcvQueue);
        FreeList(pool);
        pooled = 0;
        s.nsnd_que = s.nsnd_buf = s.nrcv_buf = s.nrcv_que = 0;
        acklist = {};
        buffer = {};
        bufferLength = 0;
    }

    // --- Segment pool ---

    Segment* Acquire(uint32_t size) {
        Segment* seg = pool.PopFront();
        if (seg) {
            --pooled;
        } else {
            seg = new Segment();
        }
        seg->len = 0;
        seg->Reserve(std::max(size, s.mss));
        return seg;
    }
    void Recycle(Segment* seg) {
        uint32_t keep = std::min(s.snd_wnd + s.rcv_wnd + 64, PoolCap);
        if (pooled >= keep) {
            delete seg;
            return;
        }
        seg->Reset();
        pool.PushBack(seg);
        ++pooled;
    }

    // --- Sending ---

    int Send(const uint8_t* data, int len);
    // --- Receiving ---
    int PeekSize() const;
    int Recv(uint8_t* buffer, int len);
    void MoveReadyToQueue();
    // --- Input ---
    int Input(const uint8_t* data, size_t size);
    void UpdateAck(int32_t rtt);
    void ShrinkBuf();
    void ParseAck(uint32_t sn);
    void ParseUna(uint32_t una);
    void ParseFastack(uint32_t sn, uint32_t ts);
    void ParseData(const Segment& header, const uint8_t* payload);
    void GrowWindow();
    // --- Flush ---
    void Update(uint32_t current);
    void Flush();
    uint32_t Check(uint32_t current) const;
    bool Emit();
    bool Append(const Segment& seg);
    uint32_t FreeWindow() const { return s.nrcv_que < s.rcv_wnd ? s.rcv_wnd - s.nrcv_que : 0; }
};

// --- Sending ---

int ControlBlock::Impl::Send(const uint8_t* data, int len) {
    if (len < 0 || (data == nullptr && len > 0)) return -1;
    int sent = 0;
    if (s.stream) {
        // Stream mode fills the last queued segment up to a full one before cutting new ones.
        Segment* last = sndQueue.Back();
        if (last && last->len < s.mss) {
            uint32_t extend = std::min<uint32_t>(uint32_t(len), s.mss - last->len);
            last->Reserve(last->len + extend);
            if (extend > 0) std::memcpy(last->data + last->len, data, extend);
            last->len += extend;
            last->frg = 0;
            data += extend;
            len -= int(extend);
            sent = int(extend);
        }
        if (len <= 0) return sent;
    }
    int64_t count = len <= int64_t(s.mss) ? 1 : (int64_t(len) + s.mss - 1) / s.mss;
    if (count >= int64_t(FragmentLimit)) return s.stream && sent > 0 ? sent : -2;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t size = std::min<uint32_t>(uint32_t(len), s.mss);
        Segment* seg = Acquire(size);
        if (size > 0) std::memcpy(seg->data, data, size);
        seg->len = size;
        seg->frg = s.stream ? 0 : uint32_t(count - i - 1);
        sndQueue.PushBack(seg);
        ++s.nsnd_que;
        data += size;
        len -= int(size);
        sent += int(size);
    }
    return sent;
}

// --- Receiving ---

int ControlBlock::Impl::PeekSize() const {
    const Segment* seg = rcvQueue.Front();
    if (seg == nullptr) return -1;
    if (seg->frg == 0) return int(seg->len);
    if (s.nrcv_que < seg->frg + 1) return -1;
    // The fragments are summed up to the last one (frg 0). A queue that holds no last fragment (only
    // a broken peer sends that) has no whole message.
    int64_t length = 0;
    for (; seg; seg = seg->next) {
        length += seg->len;
        if (seg->frg == 0) return length > INT32_MAX ? -1 : int(length);
    }
    return -1;
}

int ControlBlock::Impl::Recv(uint8_t* out, int len) {
    if (rcvQueue.Empty()) return -1;
    bool peek = len < 0;
    int64_t capacity = peek ? -int64_t(len) : int64_t(len);
    int size = PeekSize();
    if (size < 0) return -2;
    if (size > capacity) return -3;
    bool recover = s.nrcv_que >= s.rcv_wnd;

    size_t copied = 0;
    for (Segment* seg = rcvQueue.Front(); seg;) {
        Segment* next = seg->next;
        if (out && seg->len > 0) std::memcpy(out + copied, seg->data, seg->len);
        copied += seg->len;
        uint32_t frg = seg->frg;
        if (!peek) {
            rcvQueue.Remove(seg);
            --s.nrcv_que;
            Recycle(seg);
        }
        if (frg == 0) break;
        seg = next;
    }
    MoveReadyToQueue();
    if (recover && s.nrcv_que < s.rcv_wnd) s.probe |= AskTell;
    return size;
}

void ControlBlock::Impl::MoveReadyToQueue() {
    while (Segment* seg = rcvBuf.Front()) {
        if (seg->sn != s.rcv_nxt || s.nrcv_que >= s.rcv_wnd) break;
        rcvBuf.Remove(seg);
        --s.nrcv_buf;
        rcvQueue.PushBack(seg);
        ++s.nrcv_que;
        ++s.rcv_nxt;
    }
}

// --- Input ---

void ControlBlock::Impl::UpdateAck(int32_t rtt) {
    // The estimates are bounded (at about 74 hours) and computed in 64 bits: an ACK may echo any
    // timestamp, and a sample near 2^31 ms would otherwise overflow. Below the bound the results are
    // the protocol's 32-bit ones.
    constexpr int64_t Limit = INT32_MAX / 8;
    int64_t srtt = s.rx_srtt;
    int64_t rttval = s.rx_rttval;
    if (srtt == 0) {
        srtt = rtt;
        rttval = rtt / 2;
    } else {
        int64_t delta = rtt - srtt;
        if (delta < 0) delta = -delta;
        rttval = (3 * rttval + delta) / 4;
        srtt = (7 * srtt + rtt) / 8;
        if (srtt < 1) srtt = 1;
    }
    s.rx_srtt = int32_t(std::min(srtt, Limit));
    s.rx_rttval = int32_t(std::min(rttval, Limit));
    int64_t rto = int64_t(s.rx_srtt) + std::max<int64_t>(s.interval, 4 * int64_t(s.rx_rttval));
    s.rx_rto = int32_t(std::min<int64_t>(std::max<int64_t>(rto, s.rx_minrto), RtoMax));
}

void ControlBlock::Impl::ShrinkBuf() {
    const Segment* seg = sndBuf.Front();
    s.snd_una = seg ? seg->sn : s.snd_nxt;
}

void ControlBlock::Impl::ParseAck(uint32_t sn) {
    if (Diff(sn, s.snd_una) < 0 || Diff(sn, s.snd_nxt) >= 0) return;
    for (Segment* seg = sndBuf.Front(); seg; seg = seg->next) {
        if (seg->sn == sn) {
            sndBuf.Remove(seg);
            --s.nsnd_buf;
            Recycle(seg);
            break;
        }
        if (Diff(sn, seg->sn) < 0) break;
    }
}

void ControlBlock::Impl::ParseUna(uint32_t una) {
    while (Segment* seg = sndBuf.Front()) {
        if (Diff(una, seg->sn) <= 0) break;
        sndBuf.Remove(seg);
        --s.nsnd_buf;
        Recycle(seg);
    }
}

void ControlBlock::Impl::ParseFastack(uint32_t sn, uint32_t ts) {
    if (Diff(sn, s.snd_una) < 0 || Diff(sn, s.snd_nxt) >= 0) return;
    for (Segment* seg = sndBuf.Front(); seg; seg = seg->next) {
        if (Diff(sn, seg->sn) < 0) break;
        // Conservative counting: only an ACK caused by a transmission no older than this segment's
        // latest copy shows that the copy was skipped.
        if (sn != seg->sn && Diff(ts, seg->ts) >= 0) ++seg->fastack;
    }
}

void ControlBlock::Impl::ParseData(const Segment& header, const uint8_t* payload) {
    uint32_t sn = header.sn;
    if (Diff(sn, s.rcv_nxt + s.rcv_wnd) >= 0 || Diff(sn, s.rcv_nxt) < 0) return;
    Segment* after = nullptr;  // the segment to insert behind; null for the front
    for (Segment* seg = rcvBuf.Back(); seg; seg = seg->prev) {
        if (seg->sn == sn) return;  // a duplicate
        if (Diff(sn, seg->sn) > 0) {
            after = seg;
            break;
        }
    }
    Segment* seg = Acquire(header.len);
    seg->conv = header.conv;
    seg->cmd = header.cmd;
    seg->frg = header.frg;
    seg->wnd = header.wnd;
    seg->ts = header.ts;
    seg->sn = sn;
    seg->una = header.una;
    if (header.len > 0) std::memcpy(seg->data, payload, header.len);
    seg->len = header.len;
    rcvBuf.InsertAfter(after, seg);
    ++s.nrcv_buf;
    MoveReadyToQueue();
}

int ControlBlock::Impl::Input(const uint8_t* data, size_t size) {
    uint32_t prevUna = s.snd_una;
    uint32_t maxack = 0;
    uint32_t latestTs = 0;
    bool sawAck = false;
    if (data == nullptr || size < Overhead) return -1;

    while (size >= Overhead) {
        Segment h;  // the header alone; the payload stays in the datagram
        h.conv = Get32(data);
        h.cmd = data[4];
        h.frg = data[5];
        h.wnd = Get16(data + 6);
        h.ts = Get32(data + 8);
        h.sn = Get32(data + 12);
        h.una = Get32(data + 16);
        h.len = Get32(data + 20);
        data += Overhead;
        size -= Overhead;

        if (h.conv != s.conv && !s.acceptAnyConv) return -1;
        if (h.len > size || int32_t(h.len) < 0) return -2;
        if (h.cmd < CmdPush || h.cmd > CmdWindowTell) return -3;

        s.rmt_wnd = h.wnd;
        ParseUna(h.una);
        ShrinkBuf();

        if (h.cmd == CmdAck) {
            if (Diff(s.current, h.ts) >= 0) UpdateAck(Diff(s.current, h.ts));
            ParseAck(h.sn);
            ShrinkBuf();
            if (!sawAck) {
                sawAck = true;
                maxack = h.sn;
                latestTs = h.ts;
            } else if (Diff(h.sn, maxack) > 0 && Diff(h.ts, latestTs) > 0) {
                maxack = h.sn;
                latestTs = h.ts;
            }
        } else if (h.cmd == CmdPush) {
            // A fragment index no receive window can hold would never be reassembled: such a segment
            // is treated as outside the window. Pending acknowledgements are bounded the same way, so
            // that a flood of duplicates between two flushes cannot grow memory without end.
            bool inWindow = Diff(h.sn, s.rcv_nxt + s.rcv_wnd) < 0 && h.frg < s.rcv_wnd;
            if (inWindow) {
                if (acklist.size() < size_t(4) * s.rcv_wnd) acklist.emplace_back(h.sn, h.ts);
                if (Diff(h.sn, s.rcv_nxt) >= 0) ParseData(h, data);
            }
        } else if (h.cmd == CmdWindowAsk) {
            s.probe |= AskTell;
        }
        data += h.len;
        size -= h.len;
    }

    if (sawAck) ParseFastack(maxack, latestTs);
    if (Diff(s.snd_una, prevUna) > 0 && s.cwnd < s.rmt_wnd) GrowWindow();
    return 0;
}

void ControlBlock::Impl::GrowWindow() {
    uint32_t mss = s.mss;
    if (s.cwnd < s.ssthresh) {
        ++s.cwnd;
        s.incr += mss;
    } else {
        if (s.incr < mss) s.incr = mss;
        s.incr += (mss * mss) / s.incr + (mss / 16);
        if ((s.cwnd + 1) * mss <= s.incr) s.cwnd = (s.incr + mss - 1) / (mss > 0 ? mss : 1);
    }
    if (s.cwnd > s.rmt_wnd) {
        s.cwnd = s.rmt_wnd;
        s.incr = s.rmt_wnd * mss;
    }
}

// --- Flush ---

void ControlBlock::Impl::Update(uint32_t current) {
    s.current = current;
    if (!s.updated) {
        s.updated = true;
        s.ts_flush = current;
    }
    int32_t slap = Diff(current, s.ts_flush);
    if (slap >= 10000 || slap < -10000) {
        s.ts_flush = current;
        slap = 0;
    }
    if (slap >= 0) {
        s.ts_flush += s.interval;
        if (Diff(current, s.ts_flush) >= 0) s.ts_flush = current + s.interval;
        Flush();
    }
}

uint32_t ControlBlock::Impl::Check(uint32_t current) const {
    if (!s.updated) return current;
    uint32_t tsFlush = s.ts_flush;
    if (Diff(current, tsFlush) >= 10000 || Diff(current, tsFlush) < -10000) tsFlush = current;
    if (Diff(current, tsFlush) >= 0) return current;
    uint32_t tmFlush = uint32_t(Diff(tsFlush, current));
    uint32_t tmPacket = UINT32_MAX;
    for (const Segment* seg = sndBuf.Front(); seg; seg = seg->next) {
        int32_t diff = Diff(seg->resendts, current);
        if (diff <= 0) return current;
        tmPacket = std::min(tmPacket, uint32_t(diff));
    }
    uint32_t minimal = std::min({tmPacket, tmFlush, s.interval});
    return current + minimal;
}

// Hands the datagram under assembly to the output callback. False when the control block was
// released meanwhile: the caller must then stop touching the queues.
bool ControlBlock::Impl::Emit() {
    size_t length = bufferLength;
    bufferLength = 0;
    if (length == 0 || !output) return !released;
    struct Flag {
        bool& flag;
        explicit Flag(bool& f) : flag(f) { flag = true; }
        ~Flag() { flag = false; }
    } inside(emitting);
    output(buffer.data(), int(length));
    if (outputPending) {
        outputPending = false;
        output = std::move(pendingOutput);
        pendingOutput = nullptr;
    }
    return !released;
}

// Appends a segment, first emitting the datagram when the segment would not fit it.
bool ControlBlock::Impl::Append(const Segment& seg) {
    size_t need = Overhead + seg.len;
    if (bufferLength + need > s.mtu && !Emit()) return false;
    // A segment cut for a larger mtu than the current one travels alone, in a datagram larger than
    // the mtu, as the protocol does; the buffer grows for it rather than overflow.
    if (bufferLength + need > buffer.size()) buffer.resize(bufferLength + need);
    uint8_t* p = buffer.data() + bufferLength;
    Put32(p, seg.conv);
    p[4] = uint8_t(seg.cmd);
    p[5] = uint8_t(seg.frg);
    Put16(p + 6, uint16_t(seg.wnd));
    Put32(p + 8, seg.ts);
    Put32(p + 12, seg.sn);
    Put32(p + 16, seg.una);
    Put32(p + 20, seg.len);
    if (seg.len > 0) std::memcpy(p + Overhead, seg.data, seg.len);
    bufferLength += need;
    return true;
}

void ControlBlock::Impl::Flush() {
    if (!s.updated) return;
    uint32_t current = s.current;

    // 1. Template of the control segments; its window is the one every segment of this flush tells.
    Segment control;
    control.conv = s.conv;
    control.cmd = CmdAck;
    control.wnd = FreeWindow();
    control.una = s.rcv_nxt;

    // 2. Acknowledgements, in arrival order.
    for (size_t i = 0; i < acklist.size(); ++i) {
        control.sn = acklist[i].first;
        control.ts = acklist[i].second;
        if (!Append(control)) return;
    }
    acklist.clear();

    // 3. Window probe timer, while the peer's window is shut.
    if (s.rmt_wnd == 0) {
        if (s.probe_wait == 0) {
            s.probe_wait = ProbeInit;
            s.ts_probe = current + s.probe_wait;
        } else if (Diff(current, s.ts_probe) >= 0) {
            if (s.probe_wait < ProbeInit) s.probe_wait = ProbeInit;
            s.probe_wait += s.probe_wait / 2;
            if (s.probe_wait > ProbeLimit) s.probe_wait = ProbeLimit;
            s.ts_probe = current + s.probe_wait;
            s.probe |= AskSend;
        }
    } else {
        s.ts_probe = 0;
        s.probe_wait = 0;
    }

    // 4-6. Window ask and window tell.
    if (s.probe & AskSend) {
        control.cmd = CmdWindowAsk;
        if (!Append(control)) return;
    }
    if (s.probe & AskTell) {
        control.cmd = CmdWindowTell;
        if (!Append(control)) return;
    }
    s.probe = 0;

    // 7. Effective window.
    uint32_t cw = std::min(s.snd_wnd, s.rmt_wnd);
    if (!s.nocwnd) cw = std::min(cw, s.cwnd);

    // 8. New data enters the window.
    while (Diff(s.snd_nxt, s.snd_una + cw) < 0) {
        Segment* seg = sndQueue.PopFront();
        if (seg == nullptr) break;
        --s.nsnd_que;
        seg->conv = s.conv;
        seg->cmd = CmdPush;
        seg->wnd = control.wnd;
        seg->ts = current;
        seg->sn = s.snd_nxt++;
        seg->una = s.rcv_nxt;
        seg->resendts = current;
        seg->rto = uint32_t(s.rx_rto);
        seg->fastack = 0;
        seg->xmit = 0;
        sndBuf.PushBack(seg);
        ++s.nsnd_buf;
    }

    // 9-10. First transmissions, time-outs and fast retransmissions, in sn order.
    uint32_t resent = s.fastresend > 0 ? s.fastresend : UINT32_MAX;
    uint32_t extra = s.nodelay == 0 ? uint32_t(s.rx_rto) >> 3 : 0;
    bool lost = false;
    bool fastChanged = false;
    for (Segment* seg = sndBuf.Front(); seg; seg = seg->next) {
        bool send = false;
        if (seg->xmit == 0) {
            send = true;
            seg->xmit = 1;
            seg->rto = uint32_t(s.rx_rto);
            seg->resendts = current + seg->rto + extra;
        } else if (Diff(current, seg->resendts) >= 0) {
            send = true;
            ++seg->xmit;
            ++s.xmit;
            if (s.nodelay == 0) {
                seg->rto += std::max(seg->rto, uint32_t(s.rx_rto));
            } else if (s.nodelay == 1) {
                seg->rto += seg->rto / 2;
            } else {
                seg->rto += uint32_t(s.rx_rto) / 2;
            }
            seg->resendts = current + seg->rto;
            lost = true;
        } else if (seg->fastack >= resent) {
            if (int(seg->xmit) <= s.fastlimit || s.fastlimit <= 0) {
                send = true;
                ++seg->xmit;
                seg->fastack = 0;
                seg->resendts = current + seg->rto;
                fastChanged = true;
            }
        }
        if (send) {
            seg->ts = current;
            seg->wnd = control.wnd;
            seg->una = s.rcv_nxt;
            if (!Append(*seg)) return;
            if (seg->xmit >= s.dead_link) s.state = UINT32_MAX;
        }
    }

    // 11. The rest of the datagram.
    if (!Emit()) return;

    // 12-14. Congestion reactions; a time-out wins over a fast retransmission.
    if (fastChanged) {
        uint32_t inflight = s.snd_nxt - s.snd_una;
        s.ssthresh = std::max(inflight / 2, ThreshMin);
        s.cwnd = s.ssthresh + resent;
        s.incr = s.cwnd * s.mss;
    }
    if (lost) {
        s.ssthresh = std::max(cw / 2, ThreshMin);
        s.cwnd = 1;
        s.incr = s.mss;
    }
    if (s.cwnd < 1) {
        s.cwnd = 1;
        s.incr = s.mss;
    }
}

// --- The handle ---

namespace {
// Runs `call` with the state pinned, so that the owner may release or destroy the control block from
// inside the output callback; the state is freed afterwards when that happened.
template <class State, class Call>
auto Pinned(State* impl, Call call) {
    struct Guard {
        State* impl;
        explicit Guard(State* pinned) : impl(pinned) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (--impl->pins > 0) return;
            if (impl->ownerGone) {
                delete impl;
            } else if (impl->released) {
                impl->FreeAll();
            }
        }
    } guard(impl);
    ++impl->pins;
    return call(*impl);
}
}  // namespace

ControlBlock::ControlBlock(uint32_t conv) : impl(new Impl(conv)) {}

ControlBlock::~ControlBlock() {
    if (impl == nullptr) return;
    if (impl->pins > 0) {
        // Destroyed from inside its own output callback: the running call frees the state.
        impl->ownerGone = true;
        impl->released = true;
        return;
    }
    delete impl;
}

ControlBlock::ControlBlock(ControlBlock&& other) noexcept : impl(std::exchange(other.impl, nullptr)) {}

ControlBlock& ControlBlock::operator=(ControlBlock&& other) noexcept {
    if (this != &other) {
        ControlBlock gone(std::move(*this));
        impl = std::exchange(other.impl, nullptr);
    }
    return *this;
}

ControlBlock::Impl& ControlBlock::Use(const char* operation, bool fromCallback) const {
    if (impl == nullptr)
        throw InvalidOperationException(std::string("KCP ") + operation + " on a moved-from control block");
    if (impl->released) throw InvalidOperationException(std::string("KCP ") + operation + " after release");
    if (!fromCallback && impl->emitting)
        throw InvalidOperationException(std::string("KCP ") + operation +
                                        " called from inside the output callback");
    return *impl;
}

void ControlBlock::Release() {
    if (impl == nullptr || impl->released) return;
    impl->released = true;
    if (impl->pins == 0) impl->FreeAll();
}

bool ControlBlock::Released() const {
    return impl == nullptr || impl->released;
}

void ControlBlock::SetOutput(OutputCallback callback) {
    Impl& state = Use("SetOutput", true);
    if (state.emitting) {
        // The running callback must outlive its own call.
        state.pendingOutput = std::move(callback);
        state.outputPending = true;
    } else {
        state.output = std::move(callback);
    }
}

int ControlBlock::Send(const uint8_t* data, int len) {
    return Use("Send", true).Send(data, len);
}

int ControlBlock::Recv(uint8_t* buffer, int len) {
    return Use("Recv", true).Recv(buffer, len);
}

int ControlBlock::PeekSize() const {
    return Use("PeekSize", true).PeekSize();
}

int ControlBlock::Input(const uint8_t* data, size_t size) {
    return Use("Input", false).Input(data, size);
}

void ControlBlock::Update(uint32_t current) {
    Pinned(&Use("Update", false), [current](Impl& state) { state.Update(current); });
}

void ControlBlock::Flush() {
    Pinned(&Use("Flush", false), [](Impl& state) { state.Flush(); });
}

uint32_t ControlBlock::Check(uint32_t current) const {
    return Use("Check", true).Check(current);
}

int ControlBlock::WaitSnd() const {
    const ControlState& s = Use("WaitSnd", true).s;
    return int(s.nsnd_buf + s.nsnd_que);
}

int ControlBlock::NoDelay(int nodelay, int interval, int resend, int nc) {
    ControlState& s = Use("NoDelay", true).s;
    if (nodelay >= 0) {
        s.nodelay = uint32_t(nodelay);
        s.rx_minrto = nodelay ? int32_t(RtoNoDelay) : int32_t(RtoMin);
    }
    if (interval >= 0) s.interval = uint32_t(std::clamp(interval, 10, 5000));
    if (resend >= 0) s.fastresend = uint32_t(resend);
    if (nc >= 0) s.nocwnd = nc != 0;
    return 0;
}

int ControlBlock::Interval(int interval) {
    Impl& state = Use("Interval", true);
    state.s.interval = uint32_t(std::clamp(interval, 10, 5000));
    return 0;
}

int ControlBlock::WndSize(int snd, int rcv) {
    Impl& state = Use("WndSize", true);
    if (snd > 0) state.s.snd_wnd = uint32_t(snd);
    if (rcv > 0) state.s.rcv_wnd = std::max(uint32_t(rcv), WindowReceiveDefault);
    return 0;
}

int ControlBlock::SetMtu(int mtu) {
    Impl& state = Use("SetMtu", false);
    if (mtu < 50 || mtu > MtuLargest) return -1;
    state.buffer.assign(Impl::BufferSize(uint32_t(mtu)), 0);
    state.bufferLength = 0;
    state.s.mtu = uint32_t(mtu);
    state.s.mss = uint32_t(mtu) - Overhead;
    return 0;
}

void ControlBlock::SetMinRto(int minrto) {
    Impl& state = Use("SetMinRto", true);
    state.s.rx_minrto = std::max(minrto, 1);
}

void ControlBlock::SetStream(bool stream) {
    Impl& state = Use("SetStream", true);
    state.s.stream = stream;
}

void ControlBlock::SetDeadLink(uint32_t transmissions) {
    Impl& state = Use("SetDeadLink", true);
    state.s.dead_link = transmissions;
}

void ControlBlock::SetFastLimit(int limit) {
    Impl& state = Use("SetFastLimit", true);
    state.s.fastlimit = limit;
}

void ControlBlock::SetAcceptAnyConv(bool accept) {
    Impl& state = Use("SetAcceptAnyConv", true);
    state.s.acceptAnyConv = accept;
}

void ControlBlock::SetInitialSequence(uint32_t sn) {
    Impl& state = Use("SetInitialSequence", false);
    ControlState& s = state.s;
    if (s.snd_nxt != s.snd_una || s.nsnd_que || s.nrcv_buf || s.nrcv_que || !state.acklist.empty() ||
        s.snd_nxt != s.rcv_nxt)
        throw InvalidOperationException("KCP SetInitialSequence after traffic");
    s.snd_una = s.snd_nxt = s.rcv_nxt = sn;
}

const ControlState& ControlBlock::Inspect() const {
    if (impl == nullptr) throw InvalidOperationException("KCP Inspect on a moved-from control block");
    return impl->s;
}

}  // namespace ET::Kcp
