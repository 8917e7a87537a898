/*
 * Runs one HID collection: opens its channel, identifies it, writes reports through a job queue
 * and hands incoming reports to subscribers from a read thread. write() goes through open(),
 * prepares the report and queues a job that ends in do_write(). open() relies on open_channel()
 * and identify(), registers the channel with the bus and, for a collection without a vendor id,
 * calls ask_product_id(). close() takes this down again and may run on the read thread itself. The
 * channel and its notification are guarded by m_handleMutex, the thread and its ReadState by
 * m_readMutex.
 */
#include "devio/hid/hid_device.h"

#include "devio/core/secret_mask.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "devio/hid/hid_bus.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/scoped_executor.h"
#include "ombi/platform/hid.h"

#define DEV_LOG(level, ...) xlog_print("HidDevice", level, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace devio {

namespace hid = ombi::platform::hid;

constexpr std::chrono::milliseconds HidDevice::write_timeout;
constexpr std::chrono::milliseconds HidDevice::product_id_timeout;

namespace {

// A vanished device: the number the layers above test for.
constexpr unsigned kDeviceNotConnected = hid::ERROR_DEVICE_NOT_CONNECTED;
// Reads that fail one after another without a report in between: after this many the channel
// counts as lost, so that a broken channel cannot keep the thread spinning. A refused report
// (too long, say) is not such a failure: it used up a report of the device's.
constexpr int kMaxFailedReadsInARow = 16;

long long micros_since(ombi::platform::clock& clock, ombi::platform::clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - start).count();
}

// A report's first four bytes (report id, device index, feature index, function and software
// id) say where it goes; what follows can be what identifies the unit (serial number, unit id).
constexpr std::size_t kRoutingBytes = 4;

// "-hid- 0x<pid> [R]: 11 ff ..." in at most 256 characters; bytes that do not fit are left out,
// and pairing secrets show as "**". The whole report is written only at debug level; at info
// level the line stops after the routing bytes.
void log_traffic(std::uint16_t pid, const char* direction, const std::vector<Byte>& bytes) {
    const bool whole = xlog_level_wanted(xlog_level_debug);
    if (!whole && !xlog_level_wanted(xlog_level_info))
        return;
    char head[48];
    const int used = std::snprintf(head, sizeof head, "-hid- 0x%x [%s]: ", pid, direction);
    // Three characters per byte, two hex digits and a space, after the head and a terminator. For
    // product id 0x4082 the head takes 18 characters, so (255 - 18) / 3 leaves room for 79 bytes.
    // A failed snprintf gives a negative count and so no bytes.
    const std::size_t room = used > 0 && used < 256 ? (256 - 1 - used) / 3 : 0;
    const std::size_t shown = whole ? room : std::min(room, kRoutingBytes);
    std::string line = std::string(head) + vexil10::loggable_hex(bytes, shown, false, " ", true);
    if (!whole && bytes.size() > shown)
        line += "...";
    xlog_print("HidDevice", whole ? xlog_level_debug : xlog_level_info, __PRETTY_FUNCTION__, "%s",
               line.c_str());
}

ErrorCode open_error(hid::open_step step) {
    switch (step) {
    case hid::open_step::read_attributes: return CannotGetHidAttributes;
    case hid::open_step::read_descriptor: return CannotGetPreparsedData;
    case hid::open_step::parse_descriptor: return CannotGetHidCaps;
    case hid::open_step::none:
    case hid::open_step::open_node: break;
    }
    return FailedToOpenDevice;
}

const char* open_error_detail(hid::open_step step) {
    switch (step) {
    case hid::open_step::read_attributes: return "reading the ids failed";
    case hid::open_step::read_descriptor: return "reading the report descriptor failed";
    case hid::open_step::parse_descriptor: return "the report descriptor was refused";
    case hid::open_step::none:
    case hid::open_step::open_node: break;
    }
    return "open failed";
}

} // namespace

// What the read thread shares with the device: it outlives the device when the device is
// released on the read thread itself, so that the thread can still look at these after the
// delivery that released it returns.
struct HidDevice::ReadState {
    // True from before the thread starts until a stop is ordered or device_lost() has made its
    // deliveries. The read loop goes on only while it is set.
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    // Set by ~HidDevice(). The thread tests it after reads and deliveries, and once it is set must
    // not touch the device.
    std::atomic<bool> destructing{false};
    // Wakes a read that is blocked in the channel, and tells a stop ordered by close() from one
    // caused by the bus closing the channel.
    hid::stop_event stop;
    // Set by the starter, under the device's read mutex, before anyone else can see the state.
    std::thread::id thread_id;
};

// The bus may be null; then the real clock is used and the identity keeps its defaults. The clock
// is held as a plain pointer although the bus is held weakly, so the clock has to outlive the
// device.
HidDevice::HidDevice(const std::shared_ptr<HidBus>& bus, std::shared_ptr<hid::backend> backend,
                     std::string path, int deviceNode)
    : m_bus(bus), m_backend(std::move(backend)), m_path(std::move(path)), m_deviceNode(deviceNode),
      m_clock(bus ? &bus->clock() : &ombi::platform::real_clock()),
      m_writeQueue("device write jobs", job_queue::blocking, 1) {
    if (bus) {
        set_executor(bus->executor());
        m_identity = bus->identity();
    }
    DEV_LOG(xlog_level_info, "HidDevice constructor");
}

HidDevice::~HidDevice() {
    // Set first, so that an open() called during the teardown is refused instead of starting a new
    // channel and thread.
    m_destructing = true;
    {
        std::lock_guard<std::mutex> lock(m_readMutex);
        if (m_read)
            m_read->destructing = true;
    }
    DEV_LOG(xlog_level_info, "HidDevice::~HidDevice enter");
    close();
    // close() has put a fresh queue in the place of the one it stopped, so that fresh one still
    // has to be stopped here.
    m_writeQueue.stop();
    DEV_LOG(xlog_level_info, "HidDevice::~HidDevice exit");
}

std::weak_ptr<IHardwareBus> HidDevice::bus() {
    std::shared_ptr<HidBus> bus = m_bus.lock();
    if (!bus)
        return {};
    return std::weak_ptr<IHardwareBus>(std::static_pointer_cast<IHardwareBus>(bus));
}

std::string HidDevice::product_name() {
    return m_productName;
}

future<std::string> HidDevice::product_name_async() {
    return make_ready_future(m_productName);
}

std::string HidDevice::combine_key() {
    return hidCombineKey(m_collectionBit, m_collectionMask, m_path, m_parentId);
}

// Hands out a shared copy, so the channel object stays alive for the caller even if close() drops
// the member on another thread. The channel may have been closed by then.
std::shared_ptr<hid::device> HidDevice::handle() const {
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_handle;
}

bool HidDevice::read_thread_running() const {
    std::lock_guard<std::mutex> lock(m_readMutex);
    return m_read && m_read->running && !m_read->ended;
}

void HidDevice::on_subscribe(Subscriber<IIHardwareDevice::Read>* s) {
    DEV_LOG(xlog_level_info, "HidDevice::on_subscribe enter");
    m_readSubscriberPresent = true;
    if (m_handleOpen)
        start_read_thread();
    DEV_LOG(xlog_level_info, "HidDevice::on_subscribe exit");
}

bool HidDevice::open() {
    if (m_removed) {
        DEV_LOG(xlog_level_info, "HidDevice::open exit (false, DeviceRemoved)");
        set_last_error(DeviceRemoved, nullptr, 0);
        return false;
    }
    if (m_destructing) {
        DEV_LOG(xlog_level_info, "HidDevice::open enter/exit (false, already destructed)");
        return false;
    }
    // write() calls open() for each report, so on an open device this branch runs before each
    // write. A channel without a notification, a bus that is gone or a failed check leads to
    // close() and a fresh open.
    if (m_handleOpen) {
        DEV_LOG(xlog_level_verbose, "HidDevice::open verifying handle that is already open");
        std::shared_ptr<HidBus> bus = m_bus.lock();
        std::shared_ptr<hid::device> current;
        std::uint64_t notification = 0;
        {
            std::lock_guard<std::mutex> lock(m_handleMutex);
            current = m_handle;
            notification = m_notification;
        }
        if (notification != 0 && bus &&
            bus->verifyDeviceNotificationHandleOpen(notification, current)) {
            DEV_LOG(xlog_level_verbose, "HidDevice::open exit (true, already open)");
            return true;
        }
        close();
        DEV_LOG(xlog_level_info, "HidDevice::open handle not valid, reopening");
    }

    DEV_LOG(xlog_level_info, "HidDevice::open enter");
    std::shared_ptr<hid::device> handle = open_channel();
    if (!handle)
        return false;

    std::shared_ptr<HidBus> bus = m_bus.lock();
    if (!bus) {
        DEV_LOG(xlog_level_info, "HidDevice::open could not lock bus to register handle");
        close();
        set_last_error(ShuttingDown, nullptr, 0);
        return false;
    }
    const std::uint64_t notification =
        bus->registerDeviceNotificationAndTakeOwnershipOfHandle(handle, m_path);
    if (notification == 0) {
        // close() may leave an error of its own, so the reason for the failed registration is
        // saved first and put back afterwards for the caller of open().
        const ErrorInfo why = get_last_error();
        close();
        why.set_last_error();
        DEV_LOG(xlog_level_info, "HidDevice::open exit (false, could not register device "
                                 "notification)");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        m_notification = notification;
    }

    if (m_readSubscriberPresent)
        start_read_thread();
    // Still 0 after identify() for a collection that named nobody. Once the device has answered,
    // the vendor id stays set and later opens skip the question. ask_product_id() closes the
    // channel itself when it fails.
    if (m_vendorId == 0 && !ask_product_id())
        return false;

    DEV_LOG(xlog_level_info, "HidDevice::open opened dev=%s", m_path.c_str());
    DEV_LOG(xlog_level_info, "HidDevice::open exit (true)");
    return true;
}

// Learns who the collection is without keeping it open: what identify() and the product id answer
// stored stays in the object, so a later open() does not ask for it again. On a device that is
// open, removed or being destroyed it does just what open() does.
bool HidDevice::probe() {
    if (m_removed || m_destructing || m_handleOpen)
        return open();
    DEV_LOG(xlog_level_info, "HidDevice::open enter");
    // Not registered with the bus: the channel is closed again before this returns, and nothing
    // can be told about it meanwhile.
    std::shared_ptr<hid::device> handle = open_channel();
    if (!handle)
        return false;
    if (m_vendorId == 0 && !ask_product_id())
        return false;
    DEV_LOG(xlog_level_info, "HidDevice::open exit (true)");
    close();
    return true;
}

// Opens the channel and identifies the collection; on failure the channel is closed again and
// the last error says why.
std::shared_ptr<hid::device> HidDevice::open_channel() {
    if (m_path.empty()) {
        set_last_error(DevicePathEmpty, nullptr, 0);
        DEV_LOG(xlog_level_info, "HidDevice::open exit (false, no filepath)");
        return nullptr;
    }
    DEV_LOG(xlog_level_info, "Opening device '%s'", m_path.c_str());
    if (!m_backend) {
        set_last_error(FailedToOpenDevice, "no HID backend", 0);
        DEV_LOG(xlog_level_warning, "HidDevice::open exit (false, no HID backend)");
        return nullptr;
    }
    hid::open_result opened = m_backend->open(m_path);
    if (!opened.outcome.ok() || !opened.opened) {
        const ErrorCode code = open_error(opened.failed_at);
        set_last_error(code, open_error_detail(opened.failed_at),
                       static_cast<std::uint32_t>(opened.outcome.system_error));
        DEV_LOG(xlog_level_info, "HidDevice::open exit (false, %s, err=%d: %s)",
                open_error_detail(opened.failed_at), opened.outcome.system_error,
                opened.outcome.text.c_str());
        return nullptr;
    }
    std::shared_ptr<hid::device> handle(std::move(opened.opened));
    {
        // Published before identify(), whose failure path calls close(): close() finds the channel
        // through this member, not through the local copy.
        std::lock_guard<std::mutex> lock(m_handleMutex);
        m_handle = handle;
    }
    m_handleOpen = true;
    DEV_LOG(xlog_level_info, "open succeeded");

    if (!m_identified && !identify(handle))
        return nullptr;
    return handle;
}

// The once-per-object part of open: who the collection is and how its reports look.
bool HidDevice::identify(const std::shared_ptr<hid::device>& handle) {
    const hid::interface_info& info = handle->info();
    m_instance = info.instance;
    HidCollectionCaps caps;
    caps.vendor_id = info.vendor_id;
    caps.product_id = info.product_id;
    caps.version = info.version;
    caps.usage_page = info.usage_page;
    caps.usage = info.usage;
    caps.input_report_length = info.input_report_length;
    caps.output_report_length = info.output_report_length;
    caps.input_reports = info.input_capabilities;
    caps.output_reports = info.output_capabilities;
    caps.output_report_ids.assign(info.output_report_ids.begin(), info.output_report_ids.end());
    DEV_LOG(xlog_level_info, "HidDevice::open vid=0x%04x pid=0x%04x ver=0x%04x", caps.vendor_id,
            caps.product_id, caps.version);

    // The Brennic table is the bus's, and only asked while the bus is there.
    HidIdentityConfig identity = m_identity;
    std::shared_ptr<HidBus> bus = m_bus.lock();
    if (!bus)
        identity.brennic.clear();

    // The vendor is checked on its own first, so a foreign device leaves its ids in the log but
    // not its report layout. classifyHidCollection() repeats the check.
    HidCollectionVerdict verdict = checkHidVendor(caps, identity);
    if (verdict.accepted()) {
        DEV_LOG(xlog_level_info,
                "HidDevice::open inReportLength=%d outReportLength=%d usagePage=0x%04x "
                "usage=0x%04x",
                caps.input_report_length, caps.output_report_length, caps.usage_page, caps.usage);
        DEV_LOG(xlog_level_info, "HidDevice::open NumberInputCaps=%d NumberOutputCaps=%d",
                caps.input_reports, caps.output_reports);
        if (caps.usage_page == HidUsagePageGrouped)
            DEV_LOG(xlog_level_info, "HidDevice::open thisusage=%d expected=%d", caps.usage & 0xFF,
                    caps.usage >> 8);
        verdict = classifyHidCollection(caps, identity);
    }
    if (!verdict.accepted()) {
        // The error is set after close(), so nothing that happens in close() can replace it. The
        // identity members are still untouched and m_identified is false, so the next open()
        // identifies again.
        close();
        set_last_error(verdict.error, nullptr, verdict.sys);
        DEV_LOG(xlog_level_info, "HidDevice::open exit (false, %s)", verdict.reason);
        return false;
    }
    if (verdict.protocol == ProtocolBrennicPlusPlus)
        DEV_LOG(xlog_level_info, "matches brennic device");

    m_vendorId = caps.vendor_id;
    m_productId = caps.product_id;
    m_version = caps.version;
    m_usagePage = caps.usage_page;
    m_usage = caps.usage;
    m_outputReportLength = caps.output_report_length;
    m_reportLengths = verdict.report_lengths;
    m_protocol = verdict.protocol;
    m_collectionBit = verdict.collection_bit;
    m_collectionMask = verdict.collection_mask;
    m_productName = info.product;
    DEV_LOG(xlog_level_info, "product string %s", m_productName.c_str());
    // A later open() now skips identify(), even if the product id question fails after this. It
    // then asks again, because m_vendorId is still 0.
    m_identified = true;
    // combine_key() uses the parent only when bit and mask differ: with mask 3, the collections
    // with bits 1 and 2 meet under the id of their common parent.
    if (m_collectionMask != m_collectionBit && m_parentId.empty())
        m_parentId = info.parent_id;
    return true;
}

// Sends the product id question and waits until onRead() has set the vendor id or the time is up.
// The device subscribes to its own reads before it writes, so an answer that comes at once is not
// missed.
bool HidDevice::ask_product_id() {
    DEV_LOG(xlog_level_info, "getting pid from feature 0x0003");
    scoped_executor scope(immediate_executor());
    start_read_thread();
    std::shared_ptr<HidDevice> self = shared_from_this();
    Subscriber<IIHardwareDevice::Read>::subscribe(IHardwareDevice::read_producer(self), scope);

    // Written directly, because write() would start with open() again, and in probe(), where no
    // notification is registered, that would close this very channel. The query needs no padding:
    // an anonymous collection is accepted only with the long report length.
    if (do_write(hidProductIdQuery())) {
        DEV_LOG(xlog_level_info, "write sent, waiting for response");
        std::unique_lock<std::mutex> lock(m_pidMutex);
        // The condition is tested under the mutex that onRead() holds while it sets the ids, so an
        // answer that came before the wait began ends it at once.
        clock().wait_for(lock, m_pidCondition, product_id_timeout, [&] { return m_vendorId != 0; });
        DEV_LOG(xlog_level_info, "write waiting done, vid is %04x, pid is %04x",
                static_cast<unsigned>(m_vendorId), static_cast<unsigned>(m_productId));
    } else {
        DEV_LOG(xlog_level_info, "write to get pid failed, err=%08x", get_last_error().sys());
    }
    Subscriber<IIHardwareDevice::Read>::unsubscribe(IHardwareDevice::read_producer(self));
    if (m_vendorId == 0) {
        close();
        set_last_error(NotVexilUsageCode, nullptr, 0);
        DEV_LOG(xlog_level_info, "HidDevice::open exit (false, could not get pid from feature "
                                 "0x0003");
        scope.stop();
        return false;
    }
    scope.stop();
    return true;
}

void HidDevice::onRead(std::vector<Byte> data, unsigned error, unsigned length) {
    // Other reports of the device arrive here too and are ignored. A failed read comes with empty
    // data, which the size test in hidProductIdFromAnswer() turns away, so the error argument
    // needs no look.
    const int pid = hidProductIdFromAnswer(data);
    if (pid < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pidMutex);
        m_productId = static_cast<std::uint16_t>(pid);
        m_vendorId = m_identity.vendor_id;
        DEV_LOG(xlog_level_info, "got getDeviceInfo response, pid=0x%04x", pid);
    }
    m_pidCondition.notify_all();
}

// Expects the caller to have set the last error. The failure is told twice: to Write subscribers
// with empty data, and to the caller through a future that already holds the exception.
future<void> HidDevice::fail_write() {
    const ErrorInfo why = get_last_error();
    Producer<IIHardwareDevice::Write>::produce(
        [code = why.code(), sys = why.sys()](IIHardwareDevice::Write* w) {
            w->onWrite({}, code, sys);
        },
        "HidDevice::Write::onWrite");
    return make_exceptional_future<void>(exception_for_error(why));
}

// The future has failed already when a check here fails, and otherwise gets its result once the
// queued job has run. The report changes on the way: its id may be replaced, and it is padded to
// the collection's length.
future<void> HidDevice::write(std::vector<Byte> report, bool replyExpected) {
    DEV_LOG(xlog_level_verbose, "HidDevice::write enter");
    const auto started = clock().now();
    if (!open()) {
        DEV_LOG(xlog_level_info, "HidDevice::write exit (false, open failed)");
        return fail_write();
    }
    DEV_LOG(xlog_level_verbose, " HidDevice::write open took %lld microseconds (delay)",
            micros_since(clock(), started));
    if (!handle()) {
        set_last_error(InvalidDeviceHandle, nullptr, 0);
        DEV_LOG(xlog_level_info, "HidDevice::write exit (false, InvalidDeviceHandle)");
        return fail_write();
    }
    const ErrorCode prepared =
        prepareHidOutputReport(m_reportLengths, m_outputReportLength, report);
    if (prepared != Success) {
        set_last_error(prepared, nullptr, 0);
        DEV_LOG(xlog_level_info, "HidDevice::write exit (false, %s)", error_code_name(prepared));
        return fail_write();
    }
    if (replyExpected) {
        std::shared_ptr<ReadState> read;
        {
            std::lock_guard<std::mutex> lock(m_readMutex);
            read = m_read;
        }
        // Without a read thread nobody would pick up the reply.
        if (!read || !read->running) {
            set_last_error(CannotPerformWriteWithoutReadThreadRunning, nullptr, 0);
            DEV_LOG(xlog_level_info, "HidDevice::write dev=%s", m_path.c_str());
            DEV_LOG(xlog_level_info,
                    "HidDevice::write exit (false, CannotPerformWriteWithoutReadThreadRunning)");
            return fail_write();
        }
        // The reply has to come in on the very thread that is calling, so a caller that waits for
        // it here would wait for itself.
        if (read->thread_id == std::this_thread::get_id()) {
            set_last_error(CannotPerformBlockingWriteOnReadThread, nullptr, 0);
            DEV_LOG(xlog_level_info,
                    "HidDevice::write exit (false, CannotPerformBlockingWriteOnReadThread)");
            return fail_write();
        }
    }
    DEV_LOG(xlog_level_verbose, " HidDevice::write prepare took %lld microseconds (delay)",
            micros_since(clock(), started));

    devio::executor queue;
    {
        // close() may swap the queue on another thread, so a copy is taken under the mutex and
        // used after it is released.
        std::lock_guard<std::mutex> lock(m_writeQueueMutex);
        queue = m_writeQueue;
    }
    // Weak, so that a waiting write does not keep a released device alive. The job takes a full
    // reference for as long as do_write() runs.
    std::weak_ptr<HidDevice> weak = weak_from_this();
    return queue.async(
        [weak, bytes = std::move(report)]() {
            std::shared_ptr<HidDevice> self = weak.lock();
            if (!self)
                throw DevioExceptionDeviceRemoved("device released");
            if (!self->do_write(bytes))
                std::rethrow_exception(exception_for_error(get_last_error()));
        },
        "WriteFile");
}

bool HidDevice::do_write(const std::vector<Byte>& bytes) {
    log_traffic(m_productId, "W", bytes);
    std::shared_ptr<hid::device> channel = handle();
    const auto started = clock().now();
    hid::result written;
    // A close() while the job was waiting leaves no channel. That is reported like a failed
    // transfer, as WriteError with ERROR_INVALID_HANDLE as the system error.
    if (channel) {
        written = channel->write(bytes, write_timeout);
    } else {
        written.code = hid::status::failed;
        written.system_error = hid::ERROR_INVALID_HANDLE;
        written.text = "not open";
    }
    DEV_LOG(xlog_level_verbose, " HidDevice::write took %lld microseconds",
            micros_since(clock(), started));

    ErrorCode code = Success;
    unsigned sys = 0;
    if (written.ok()) {
        DEV_LOG(xlog_level_verbose, "HidDevice::write successful");
    } else if (written.code == hid::status::timed_out) {
        code = WriteTimeout;
        DEV_LOG(xlog_level_info, "HidDevice::write timeout");
        DEV_LOG(xlog_level_info, "HidDevice::write WriteTimeout");
    } else {
        code = WriteError;
        sys = static_cast<unsigned>(written.system_error);
        DEV_LOG(xlog_level_info, " HidDevice::write failed, err=%u (%s)", sys,
                written.text.c_str());
        DEV_LOG(xlog_level_info, "HidDevice::write WriteError, errcode_sys=%u", sys);
    }
    if (code != Success)
        set_last_error(code, nullptr, sys);
    // Subscribers hear of failures too, and get the bytes that were to be sent; fail_write(), by
    // contrast, passes none.
    Producer<IIHardwareDevice::Write>::produce(
        [bytes, code, sys](IIHardwareDevice::Write* w) { w->onWrite(bytes, code, sys); },
        "HidDevice::Write::onWrite");
    DEV_LOG(xlog_level_verbose, "HidDevice::write exit, ret=%d", code == Success);
    return code == Success;
}

void HidDevice::start_read_thread() {
    std::lock_guard<std::mutex> lock(m_readMutex);
    if (m_read && m_read->running) {
        DEV_LOG(xlog_level_verbose, "HidDevice::on_subscribe device already has read thread");
        return;
    }
    // handle() locks m_handleMutex while m_readMutex is held here. Keep to this order: code that
    // took the two in reverse could deadlock with this.
    std::shared_ptr<hid::device> channel = handle();
    if (!channel)
        return;
    DEV_LOG(xlog_level_info, "HidDevice::on_subscribe starting read thread");
    // A thread left behind by an earlier close from its own delivery ends by itself.
    if (m_readThread.joinable()) {
        if (m_readThread.get_id() == std::this_thread::get_id())
            m_readThread.detach();
        else
            m_readThread.join();
    }
    auto state = std::make_shared<ReadState>();
    // Set before the thread starts: the loop tests it first thing and would end if it were still
    // false.
    state->running = true;
    m_read = state;
    // The thread gets its own copies of product id and length. Its log lines keep showing the id
    // known at the start, which is 0 while the product id is still being asked for. The output
    // length serves for reads too, since classifyHidCollection() insists on equal sizes.
    m_readThread = ombi::platform::reusable_thread(&HidDevice::read_thread, state, this, channel,
                                                   static_cast<std::uint16_t>(m_productId.load()),
                                                   static_cast<unsigned>(m_outputReportLength));
    // The thread's id is known as soon as it is started, so there is no need to wait until it
    // runs: reports that come before its first read wait in the channel.
    state->thread_id = m_readThread.get_id();
}

void HidDevice::read_thread(std::shared_ptr<ReadState> state, HidDevice* self,
                            std::shared_ptr<hid::device> channel, std::uint16_t pid,
                            unsigned length) {
    // `self` is used only while the state says the device is not being destroyed: a delivery
    // may release the device on this very thread, and then only `state` is still there.
    DEV_LOG(xlog_level_info, "start, pid=0x%04x", pid);
    if (state->destructing) {
        state->ended = true;
        DEV_LOG(xlog_level_info, "end (already destructed)");
        return;
    }

    std::vector<Byte> buffer;
    int failed_in_a_row = 0;
    // A turn reads once and then delivers twice, first to Write subscribers as traffic and then to
    // Read subscribers. A read error that does not end the loop is delivered as well, as empty
    // data with the system error.
    while (state->running) {
        hid::result r = channel->read(buffer, state->stop);
        if (state->destructing) {
            DEV_LOG(xlog_level_info, "stopping because destructed (before producing event)");
            break;
        }
        bool lost = false;
        if (r.code == hid::status::stopped) {
            if (state->stop.is_set()) {
                DEV_LOG(xlog_level_info, "got stop event");
                state->running = false;
                break;
            }
            // Nobody here asked for the stop: the bus closed the channel because its device
            // was reported gone.
            lost = true;
        } else if (r.code == hid::status::not_connected) {
            // The count goes up only for the code failed: fifteen in a row are delivered as
            // errors, and the sixteenth ends the channel. After ten failures, a refused report
            // brings the count back to 0.
            lost = true;
        } else if (r.code == hid::status::failed && ++failed_in_a_row >= kMaxFailedReadsInARow) {
            DEV_LOG(xlog_level_warning, "%d reads failed in a row, the last err=%d: %s",
                    failed_in_a_row, r.system_error, r.text.c_str());
            lost = true;
        }
        if (lost) {
            self->device_lost(state);
            break;
        }

        std::vector<Byte> data;
        unsigned error = 0;
        if (r.code != hid::status::failed)
            failed_in_a_row = 0;
        if (r.ok()) {
            data = buffer;
        } else {
            error = static_cast<unsigned>(r.system_error);
            DEV_LOG(xlog_level_info, "read failed, err=%u: %s", error, r.text.c_str());
        }
        log_traffic(pid, "R", data);
        self->Producer<IIHardwareDevice::Write>::produce(
            [data, error](IIHardwareDevice::Write* w) { w->onTrafficRead(data, Success, error); },
            "HidDevice::Write::onTrafficRead");
        // The delivery may have released the device, and then self no longer exists, so this test
        // has to come before the next use of self.
        if (state->destructing) {
            DEV_LOG(xlog_level_info, "stopping because destructed (after producing event)");
            break;
        }
        self->Producer<IIHardwareDevice::Read>::produce(
            [data = std::move(data), error, length](IIHardwareDevice::Read* rd) {
                rd->onRead(data, error, length);
            },
            "HidDevice::Read::onRead");
        if (state->destructing) {
            DEV_LOG(xlog_level_info, "stopping because destructed (after producing event)");
            break;
        }
    }
    state->ended = true;
    DEV_LOG(xlog_level_info, "end");
}

// Runs on the read thread and tells the bus first, then the subscribers. They get the same
// not-connected number whatever the cause, so sixteen failed reads in a row look to them like a
// device that was unplugged.
void HidDevice::device_lost(const std::shared_ptr<ReadState>& state) {
    DEV_LOG(xlog_level_info, "ERROR_DEVICE_NOT_CONNECTED");
    // Set before anything is told, and whether or not the bus is still there to hear it: a
    // device that is gone must not be opened again.
    m_removed = true;
    if (std::shared_ptr<HidBus> bus = m_bus.lock())
        bus->read_failed_with_disconnect_error(m_path, m_instance);
    // The thread ends after these, whatever happens in them.
    struct stop_running {
        ReadState& s;
        // A destructor clears the flag on early returns and exceptions alike. While the deliveries
        // go on it stays true, so start_read_thread() does not put a second thread beside this
        // one.
        ~stop_running() { s.running = false; }
    } on_return{*state};
    if (state->destructing)
        return;

    Producer<IIHardwareDevice::Write>::produce(
        [](IIHardwareDevice::Write* w) { w->onTrafficRead({}, NotConnected, kDeviceNotConnected); },
        "HidDevice::Write::onTrafficRead");
    if (state->destructing)
        return;
    Producer<IIHardwareDevice::Read>::produce(
        [](IIHardwareDevice::Read* r) { r->onRead({}, kDeviceNotConnected, 0); },
        "HidDevice::Read::onRead");
    if (state->destructing)
        return;
    Producer<IIHardwareDevice::FastDisconnect>::produce(
        [](IIHardwareDevice::FastDisconnect* f) { f->onFastDisconnect(); },
        "HidDevice::FastDisconnect::onFastDisconnect");
}

// Goes from the write queue to the read thread to the channel, so that the users of the channel
// are told to stop before it is closed. With nothing open it still replaces the queue, and writes
// waiting there fail.
void HidDevice::close() {
    DEV_LOG(xlog_level_info, "HidDevice::close enter, dev=%s", m_path.c_str());
    {
        // Writes still waiting fail with the stopped queue's error; later ones use the new one.
        job_queue fresh("device write jobs", job_queue::blocking, 1);
        {
            std::lock_guard<std::mutex> lock(m_writeQueueMutex);
            // After the swap, fresh holds the old queue, so the stop below hits the old one, and
            // does so outside the lock.
            m_writeQueue.swap(fresh);
        }
        fresh.stop();
    }

    std::shared_ptr<ReadState> read;
    ombi::platform::reusable_thread thread;
    {
        // Taken out under the lock but joined after it is released: a delivery on the read thread
        // may call read_thread_running() or write(), which need this mutex, and joining while
        // holding it would deadlock.
        std::lock_guard<std::mutex> lock(m_readMutex);
        read = m_read;
        thread = std::move(m_readThread);
        m_read.reset();
    }
    if (read) {
        read->running = false;
        // Must come before the channel is closed: the loop takes a stopped read without this event
        // for a lost device, and device_lost() would then mark it as removed.
        read->stop.set();
    }
    if (thread.joinable()) {
        try {
            if (read && read->thread_id == std::this_thread::get_id()) {
                DEV_LOG(xlog_level_error, "close is being called from the read thread, so "
                                          "detaching read thread instead of joining it");
                thread.detach();
            } else {
                thread.join();
            }
        } catch (const std::system_error& e) {
            DEV_LOG(xlog_level_error, "std::system_error: %s:%d code=%d what=%s", __FILE__,
                    __LINE__, e.code().value(), e.what());
        } catch (const std::exception& e) {
            DEV_LOG(xlog_level_error, "std::exception: %s:%d what=%s", __FILE__, __LINE__,
                    e.what());
        }
    }

    std::shared_ptr<hid::device> channel;
    std::uint64_t notification = 0;
    {
        // Channel and notification are taken out under one lock, so of two closes at the same time
        // just one gets them to unregister and close.
        std::lock_guard<std::mutex> lock(m_handleMutex);
        channel = std::move(m_handle);
        m_handle.reset();
        notification = m_notification;
        m_notification = 0;
    }
    if (notification != 0) {
        if (std::shared_ptr<HidBus> bus = m_bus.lock())
            bus->unregisterDeviceNotificationAndCloseTrackedHandle(notification, channel);
    }
    if (channel) {
        // The bus closes what it tracks; this covers a bus that is gone or did not answer.
        channel->close();
        DEV_LOG(xlog_level_info, "HidDevice::close closed handle");
    }
    m_handleOpen = false;
    DEV_LOG(xlog_level_info, "HidDevice::close exit");
}

// False needs a bus that is there and does not find the path. Without a bus nothing disproves the
// connection, so the answer is true. The device is neither closed nor marked as removed here.
bool HidDevice::verify_connection_following_timeout() {
    DEV_LOG(xlog_level_info, "HidDevice::verify_connection_following_timeout() enter");
    std::shared_ptr<HidBus> bus = m_bus.lock();
    if (!bus) {
        DEV_LOG(xlog_level_info, "HidDevice::verify_connection_following_timeout could not lock "
                                 "bus");
        DEV_LOG(xlog_level_info, "HidDevice::verify_connection_following_timeout exit, "
                                 "returning true");
        return true;
    }
    if (bus->verify_device_exists(m_path)) {
        DEV_LOG(xlog_level_info, "HidDevice::verify_connection_following_timeout exit, "
                                 "returning true");
        return true;
    }
    DEV_LOG(xlog_level_warning, "HidDevice::verify_connection_following_timeout returning false "
                                "(is a zombie)");
    return false;
}

} // namespace devio
