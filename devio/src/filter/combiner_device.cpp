/*
 * Presents several hardware devices, each holding one bit of a common mask, as a single device.
 * Requests work on a snapshot of the piece map and go to the pieces, while read, write and
 * disconnect events from the pieces enter through the on... callbacks and are produced again for
 * this object's own subscribers. A piece is subscribed to while somebody subscribes here: three
 * flags remember that interest, so that add_piece can connect a piece that arrives later.
 * m_subscription_mutex orders changes of subscriptions and is taken before m_mutex, which guards
 * the map and the flags and is released before a piece is called.
 */
#include "devio/filter/combiner_device.h"

#include <utility>

#include "devio/filter/combiner_bus.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/weak_executor.h"

namespace devio {

namespace {
using FastDisconnectEvent = IIHardwareDevice::FastDisconnect;
using ConnectEvent = IIHardwareDevice::Connect;
using ReadEvent = IIHardwareDevice::Read;
using WriteEvent = IIHardwareDevice::Write;
} // namespace

namespace {

constexpr const char* k_tag = "Devio";

// A macro rather than a function, because __PRETTY_FUNCTION__ must expand inside the caller for
// the log entry to carry the caller's name.
#define COMBINER_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

// Wraps the current last error for a failed future. Call it straight after the failure, before
// other work can replace that error.
std::exception_ptr combiner_last_error() {
    return exception_for_error(get_last_error());
}

} // namespace

// The identity (key, product id, name and mask) is copied from the first piece and not asked for
// again, so it outlives that piece's removal. The first piece must not be null. A null bus is
// accepted and leaves the executor unset here.
CombinerDevice::CombinerDevice(std::shared_ptr<CombinerBus> bus,
                               std::shared_ptr<IHardwareDevice> first)
    : m_bus(bus), m_key(first->combine_key()), m_product_id(first->product_id()),
      m_product_name(first->product_name()), m_mask(first->collection_mask()) {
    COMBINER_LOG(xlog_level_info, "CombinerDevice constructor (pid = 0x%x)", m_product_id);
    if (bus)
        set_executor(bus->executor());
    // Bit and path are read before the move below, which leaves the parameter empty.
    const int bit = first->collection_bit();
    const std::string first_path = first->path();
    m_pieces[bit] = std::move(first);
    COMBINER_LOG(xlog_level_info, "This CombinerDevice has path %s", m_key.c_str());
    COMBINER_LOG(xlog_level_info, "  Built from piece %d of mask %d - %s", bit, m_mask,
                 first_path.c_str());
}

CombinerDevice::~CombinerDevice() {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::~CombinerDevice (pid = 0x%x)", m_product_id);
}

// Events from a piece reach this object through the immediate executor, guarded by a weak
// reference, so a subscription held by a piece does not own the combiner. weak_from_this() is
// empty until a shared_ptr owns the object, so this is of no use inside the constructor.
safe_executor CombinerDevice::event_executor() {
    return weak_executor(immediate_executor(), weak_from_this());
}

// The copy shares ownership of the pieces. A caller can therefore walk it and call into them
// without m_mutex, and a piece removed meanwhile stays alive until the copy is gone.
CombinerDevice::Pieces CombinerDevice::pieces() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pieces;
}

// Returns true on both paths, also when the bit is already taken: with a piece at bit 2 present, a
// second one for bit 2 is dropped and the first keeps its place and its subscriptions.
bool CombinerDevice::add_piece(std::shared_ptr<IHardwareDevice> piece) {
    const int bit = piece->collection_bit();
    const std::string piece_path = piece->path();
    COMBINER_LOG(xlog_level_info, "CombinerDevice::add_piece enter");
    COMBINER_LOG(xlog_level_info, "This CombinerDevice has path %s", m_key.c_str());
    COMBINER_LOG(xlog_level_info, "  Adding piece %d of mask %d - %s", bit, m_mask,
                 piece_path.c_str());

    // Taken before m_mutex, in the same order as in the subscribe and unsubscribe hooks; the
    // reverse order in one place could deadlock with the others.
    std::lock_guard<std::mutex> subscriptions(m_subscription_mutex);
    bool reading = false;
    bool fast_disconnect = false;
    bool logging_writes = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pieces.count(bit) != 0) {
            COMBINER_LOG(xlog_level_info, "CombinerDevice::add_piece keeping existing piece");
            return true;
        }
        // In the map before it is subscribed to: a hook that runs meanwhile waits for the
        // subscription mutex and then finds it.
        m_pieces[bit] = piece;
        // Copied so that subscribing can happen without m_mutex. The copies stay true until the
        // return, because the hooks change these flags only while holding the subscription mutex,
        // which is still held here.
        reading = m_reading;
        fast_disconnect = m_fast_disconnect;
        logging_writes = m_logging_writes;
    }
    // A subscribe hook reaches just the pieces present when it runs. Without this catch-up, and
    // the two below, a piece that joins later would stay silent for subscribers who are already
    // waiting.
    if (reading) {
        COMBINER_LOG(xlog_level_info,
                     "CombinerDevice::add_piece reading, so subscribing to new piece");
        Subscriber<ReadEvent>::subscribe(read_producer(piece), event_executor());
    }
    if (fast_disconnect) {
        COMBINER_LOG(xlog_level_info,
                     "CombinerDevice::add_piece fast_disconnect, so subscribing to new piece");
        Subscriber<FastDisconnectEvent>::subscribe(fast_disconnect_producer(piece),
                                                   event_executor());
    }
    if (logging_writes) {
        COMBINER_LOG(xlog_level_info,
                     "CombinerDevice::add_piece logging writes, so subscribing to new piece");
        Subscriber<WriteEvent>::subscribe(write_producer(piece), event_executor());
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::add_piece exit, ret=%d", 1);
    return true;
}

// The piece is matched by path and appearance, not by pointer, so another object standing for the
// same device will do. The result tells whether the combiner has no pieces left, not whether
// something was removed: an unknown piece gives false while others remain.
bool CombinerDevice::remove_piece(std::shared_ptr<IHardwareDevice> piece) {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::remove_piece enter");
    const std::string wanted = piece->path();
    // Paths are asked outside the guard: a piece is a device with locks of its own.
    Pieces snapshot = pieces();
    std::shared_ptr<IHardwareDevice> removed;
    int removed_bit = 0;
    for (const auto& entry : snapshot) {
        if (entry.second && entry.second->path() == wanted &&
            same_appearance(*entry.second, *piece)) {
            removed = entry.second;
            removed_bit = entry.first;
            break;
        }
    }
    bool empty = false;
    {
        // The map may have changed since the snapshot. The entry is erased only if it still holds
        // the very object found above, so a replacement under the same bit survives.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (removed) {
            auto it = m_pieces.find(removed_bit);
            if (it != m_pieces.end() && it->second == removed)
                m_pieces.erase(it);
        }
        // Read under the same lock as the erase, so the answer describes the map right after this
        // removal.
        empty = m_pieces.empty();
    }
    if (removed) {
        COMBINER_LOG(xlog_level_info, "CombinerDevice::remove_piece erasing piece from device");
        // Closed after the lock is released; the local pointer keeps the piece alive although the
        // map has let it go.
        removed->close();
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::remove_piece exit, is_empty=%d", empty ? 1 : 0);
    return empty;
}

// Tells whether the pieces together cover the mask. The map keys are bit values, not positions,
// which is why they can be combined with OR.
bool CombinerDevice::whole() {
    int got = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_pieces)
            got |= entry.first;
    }
    // With mask 7 and pieces 1 and 2, got is 3, and 3 & 7 is 3, so the device is incomplete; piece
    // 4 makes it 7 and whole. Bits outside the mask do not count.
    const bool is_whole = (got & m_mask) == m_mask;
    COMBINER_LOG(xlog_level_info, "CombinerDevice::whole = %d (need %d, got %d)", is_whole ? 1 : 0,
                 m_mask, got);
    return is_whole;
}

// Stops at the first piece that does not open and leaves those opened before it as they are;
// close() goes over all pieces. Without pieces the result is true.
bool CombinerDevice::open() {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::open enter");
    // The loop keeps the returned copy alive until it ends, while m_mutex is already free, so
    // pieces may come and go during a slow open.
    for (const auto& entry : pieces()) {
        if (!entry.second->open()) {
            COMBINER_LOG(xlog_level_info,
                         "CombinerDevice::open exit (false, could not open a piece of device)");
            return false;
        }
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::open exit (true)");
    return true;
}

void CombinerDevice::close() {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::close enter");
    for (const auto& entry : pieces())
        entry.second->close();
    COMBINER_LOG(xlog_level_info, "CombinerDevice::close exit");
}

// The report goes to one piece, the first visited whose report length can hold it. If lengths 20
// and 64 are visited in that order, 7 bytes go to the first and 40 bytes to the second.
future<void> CombinerDevice::write(std::vector<Byte> report, bool replyExpected) {
    // The pieces are opened here only when a reply is expected; otherwise the write is handed on
    // without that step. On failure the future carries the last error as it stands after open().
    if (replyExpected && !open()) {
        COMBINER_LOG(xlog_level_info, "CombinerDevice::write open failed");
        return make_exceptional_future<void>(combiner_last_error());
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::write enter");
    for (const auto& entry : pieces()) {
        // The report can be moved into the call because the loop returns at once, so no later turn
        // sees the emptied vector.
        if (static_cast<unsigned>(entry.second->report_length()) >= report.size())
            return entry.second->write(std::move(report), replyExpected);
    }
    // Reached when the report is longer than each piece allows, and also when there are no pieces.
    // The error is set first because the next step reads it back to build the exception.
    set_last_error(ErrorCode::WriteExceedsCollectionSize);
    COMBINER_LOG(xlog_level_info, "CombinerDevice::write exit (false, WriteExceedsCollectionSize)");
    return make_exceptional_future<void>(combiner_last_error());
}

// Returns an empty pointer once the bus is gone. The result is weak as well, so the caller has to
// lock it and check again.
std::weak_ptr<IHardwareBus> CombinerDevice::bus() {
    if (std::shared_ptr<CombinerBus> b = m_bus.lock())
        return std::static_pointer_cast<IHardwareBus>(b);
    return {};
}

// Appends to the vector and leaves what the caller already had in it.
void CombinerDevice::paths(std::vector<std::string>& out) {
    for (const auto& entry : pieces())
        out.push_back(entry.second->path());
}

future<std::string> CombinerDevice::product_name_async() {
    return make_ready_future(m_product_name);
}

// Unlike open(), this does not stop at the first failure: the remaining pieces are still asked, so
// each gets its own check. One false makes the whole answer false, and no pieces give true.
bool CombinerDevice::verify_connection_following_timeout() {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::verify_connection_following_timeout() enter");
    bool answer = true;
    for (const auto& entry : pieces()) {
        if (!entry.second->verify_connection_following_timeout()) {
            COMBINER_LOG(xlog_level_warning,
                         "CombinerDevice::verify_connection_following_timeout() returning false");
            answer = false;
        }
    }
    COMBINER_LOG(xlog_level_info,
                 "CombinerDevice::verify_connection_following_timeout() exit, returning %d",
                 answer ? 1 : 0);
    return answer;
}

// The first piece that is not null decides for the whole device. The initial value is the answer
// when there is none.
ProtocolType CombinerDevice::feature_protocol() {
    ProtocolType protocol = ProtocolVexil20;
    for (const auto& entry : pieces()) {
        if (entry.second) {
            protocol = entry.second->feature_protocol();
            break;
        }
    }
    COMBINER_LOG(xlog_level_info, "returning feature protocol %s", protocol_type_name(protocol));
    return protocol;
}

void CombinerDevice::onRead(std::vector<Byte> data, unsigned error, unsigned length) {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::onRead enter");
    COMBINER_LOG(xlog_level_info, "CombinerDevice::onRead producing read event");
    // The closure owns a copy of the bytes, so it remains valid after this call has returned.
    Producer<ReadEvent>::produce(
        [data, error, length](ReadEvent* s) { s->onRead(data, error, length); },
        "CombinerDevice::Read::onRead");
    COMBINER_LOG(xlog_level_info, "CombinerDevice::onRead exit");
}

// Together with onTrafficRead this relays what a piece reports to those who subscribed to write
// events here. The two use the same producer, so one subscription delivers both.
void CombinerDevice::onWrite(std::vector<Byte> data, ErrorCode code, unsigned sys) {
    Producer<WriteEvent>::produce([data, code, sys](WriteEvent* s) { s->onWrite(data, code, sys); },
                                  "CombinerDevice::Write::onWrite");
}

void CombinerDevice::onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned sys) {
    Producer<WriteEvent>::produce(
        [data, code, sys](WriteEvent* s) { s->onTrafficRead(data, code, sys); },
        "CombinerDevice::Write::onTrafficRead");
}

// Nothing is merged or counted: three pieces that each report a disconnect cause three events, and
// a subscriber has to cope with repeats.
void CombinerDevice::onFastDisconnect() {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::onFastDisconnect enter");
    COMBINER_LOG(xlog_level_info,
                 "CombinerDevice::onFastDisconnect producing fast disconnect event");
    Producer<FastDisconnectEvent>::produce([](FastDisconnectEvent* s) { s->onFastDisconnect(); },
                                           "CombinerDevice::FastDisconnect::onFastDisconnect");
    COMBINER_LOG(xlog_level_info, "CombinerDevice::onFastDisconnect exit");
}

// Passes interest in this device on to its pieces. The subscription mutex is held to the end, so a
// concurrent add_piece or unsubscribe cannot act on half of the change.
void CombinerDevice::on_subscribe(Subscriber<IIHardwareDevice::FastDisconnect>*) {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_subscribe FastDisconnect enter");
    std::lock_guard<std::mutex> subscriptions(m_subscription_mutex);
    Pieces snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Flag and snapshot change hands under one lock: a piece added earlier is in the snapshot,
        // and one added later finds the flag set and subscribes itself.
        m_fast_disconnect = true;
        snapshot = m_pieces;
    }
    for (const auto& entry : snapshot) {
        if (!entry.second) {
            COMBINER_LOG(xlog_level_warning,
                         "CombinerDevice::on_subscribe (fast_disconnect) piece.second is nullptr");
            continue;
        }
        Subscriber<FastDisconnectEvent>::subscribe(fast_disconnect_producer(entry.second),
                                                   event_executor());
        COMBINER_LOG(
            xlog_level_info,
            "CombinerDevice::on_subscribe successfully subscribed to fast_disconnect a piece");
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_subscribe exit (true)");
}

// Works like the hook for disconnects, with its own flag: interest in reads alone does not
// subscribe the pieces' write or disconnect events.
void CombinerDevice::on_subscribe(Subscriber<IIHardwareDevice::Read>*) {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_subscribe enter");
    std::lock_guard<std::mutex> subscriptions(m_subscription_mutex);
    Pieces snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reading = true;
        snapshot = m_pieces;
    }
    for (const auto& entry : snapshot) {
        if (!entry.second) {
            COMBINER_LOG(xlog_level_warning,
                         "CombinerDevice::on_subscribe (read) piece.second is nullptr");
            continue;
        }
        Subscriber<ReadEvent>::subscribe(read_producer(entry.second), event_executor());
        COMBINER_LOG(xlog_level_info,
                     "CombinerDevice::on_subscribe successfully subscribed to read a piece");
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_subscribe exit (true)");
}

// The third flag, for write events. add_piece reads it to connect pieces that join after this
// point.
void CombinerDevice::on_subscribe(Subscriber<IIHardwareDevice::Write>*) {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_subscribe enter");
    std::lock_guard<std::mutex> subscriptions(m_subscription_mutex);
    Pieces snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logging_writes = true;
        snapshot = m_pieces;
    }
    for (const auto& entry : snapshot) {
        if (!entry.second) {
            COMBINER_LOG(xlog_level_warning,
                         "CombinerDevice::on_subscribe (write) piece.second is nullptr");
            continue;
        }
        Subscriber<WriteEvent>::subscribe(write_producer(entry.second), event_executor());
        COMBINER_LOG(xlog_level_info,
                     "CombinerDevice::on_subscribe successfully subscribed to writes from a piece");
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_subscribe exit (true)");
}

// Releases the pieces only when the last subscriber has gone. A count of 1 means that somebody
// still listens, so flag and pieces are left alone; at 0 both are released.
void CombinerDevice::on_unsubscribe(Subscriber<IIHardwareDevice::FastDisconnect>*) {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_unsubscribe FastDisconnect enter");
    std::lock_guard<std::mutex> subscriptions(m_subscription_mutex);
    if (Producer<FastDisconnectEvent>::subscriber_count() > 0) {
        COMBINER_LOG(
            xlog_level_info,
            "CombinerDevice::on_unsubscribe FastDisconnect exit, still subscribers remaining");
        return;
    }
    Pieces snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once this is cleared, a piece added later is not subscribed; the snapshot covers those
        // that already were.
        m_fast_disconnect = false;
        snapshot = m_pieces;
    }
    for (const auto& entry : snapshot) {
        if (!entry.second) {
            COMBINER_LOG(xlog_level_warning,
                         "CombinerDevice::on_unsubscribe (FastDisconnect) piece.second is nullptr");
            continue;
        }
        Subscriber<FastDisconnectEvent>::unsubscribe(fast_disconnect_producer(entry.second));
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_unsubscribe FastDisconnect exit");
}

void CombinerDevice::on_unsubscribe(Subscriber<IIHardwareDevice::Read>*) {
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_unsubscribe enter");
    std::lock_guard<std::mutex> subscriptions(m_subscription_mutex);
    // Counted under the subscription mutex, so a hook for a new subscriber runs either wholly
    // before this release or wholly after it and then subscribes the pieces again.
    if (Producer<ReadEvent>::subscriber_count() > 0) {
        COMBINER_LOG(xlog_level_info,
                     "CombinerDevice::on_unsubscribe exit, still subscribers remaining");
        return;
    }
    Pieces snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reading = false;
        snapshot = m_pieces;
    }
    for (const auto& entry : snapshot) {
        if (!entry.second) {
            COMBINER_LOG(xlog_level_warning,
                         "CombinerDevice::on_unsubscribe (read) piece.second is nullptr");
            continue;
        }
        Subscriber<ReadEvent>::unsubscribe(read_producer(entry.second));
    }
    COMBINER_LOG(xlog_level_info, "CombinerDevice::on_unsubscribe exit");
}

// Released like the other two, so that a piece does not keep reporting writes to nobody.
void CombinerDevice::on_unsubscribe(Subscriber<IIHardwareDevice::Write>*) {
    std::lock_guard<std::mutex> subscriptions(m_subscription_mutex);
    if (Producer<WriteEvent>::subscriber_count() > 0)
        return;
    Pieces snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logging_writes = false;
        snapshot = m_pieces;
    }
    for (const auto& entry : snapshot) {
        // A null entry is skipped, as in the other hooks, though without a log entry.
        if (entry.second)
            Subscriber<WriteEvent>::unsubscribe(write_producer(entry.second));
    }
}

} // namespace devio
