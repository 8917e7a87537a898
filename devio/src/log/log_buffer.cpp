#include "log/log_buffer.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "devio/log/xlog.h"
#include "log/xlog_internal.h"
#include "log/xlog_platform.h"
#include "log/xlog_state.h"

namespace devio {

namespace {

constexpr const char* k_enlarge_function = "devio::LogBuffer::enlarge_buffer_if_necessary";
constexpr const char* k_output_function = "devio::LogBuffer::output_from_oldest_buffer";
constexpr const char* k_thread_function = "devio::LogBuffer::logthreadproc";
constexpr const char* k_shutdown_function = "devio::LogBuffer::shutdown";
constexpr const char* k_overrun_function = "devio::LogBuffer::report_overruns";
constexpr const char* k_globals_destructor = "devio::LogBuffer::Globals::~Globals";

// Text bytes a record never leaves free, so that a full ring is never mistaken for an
// empty one.
constexpr std::uint64_t k_text_margin = 100;
// Slots a record never leaves free, for the same reason.
constexpr std::uint32_t k_slot_margin = 2;

std::atomic<bool> g_process_globals_gone{false};

// "-" tag "-" NUL function NUL message NUL
std::uint64_t record_text_length(std::size_t tag, std::size_t function, std::size_t message) {
    return static_cast<std::uint64_t>(tag) + function + message + 5;
}

std::string tag_column(const char* tag) {
    std::string column = "-";
    column += xlog_format::safe_text(tag);
    column += '-';
    return column;
}

// Writes one record straight to the file, past the buffer (after shutdown, or once the
// buffer itself is gone at exit).
template <typename Output, typename Flush>
void write_unbuffered(const log_record_in& record, const Output& output, const Flush& flush) {
    const std::string column = tag_column(record.tag);
    xlog_format::file_record view;
    view.steady_us = record.steady_us;
    view.wall_us = record.wall_us;
    view.thread_id = record.thread_id;
    view.level = record.level;
    view.tag_column = column;
    view.function = xlog_format::safe_text(record.function);
    view.message = std::string_view(record.message, record.message_length);
    if (output)
        output(view);
    if (flush)
        flush("insert");
}

} // namespace

// ---------------------------------------------------------------------------------------
// LogBuffer

LogBuffer::LogBuffer(std::uint32_t slot_count, std::uint64_t text_size)
    : m_slots(static_cast<slot*>(std::calloc(slot_count, sizeof(slot)))), m_slot_count(slot_count),
      m_slot_reserve(slot_count / 5), m_text(static_cast<char*>(std::malloc(text_size))),
      m_text_size(text_size), m_text_reserve(text_size / 5) {
    if (!m_slots || !m_text)
        throw std::bad_alloc();
}

void LogBuffer::populate() {
    if (m_populated)
        return;
    m_populated = true;
    // A page fault in the middle of a log call costs more than the call itself. Faulting
    // the pages in ahead (without touching their contents, so writers may already be at
    // work) moves that cost to the log thread. Kernels without this advice skip it.
    const auto prefault = [](void* start, std::size_t length) {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto begin = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
        const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) / page * page;
#ifdef MADV_POPULATE_WRITE
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
        (void)begin;
        (void)end;
#endif
    };
    prefault(m_slots.get(), std::size_t{m_slot_count} * sizeof(slot));
    prefault(m_text.get(), m_text_size);
}

LogBuffer::position LogBuffer::read_position() const {
    return unpack(m_read.load(std::memory_order_acquire));
}

LogBuffer::position LogBuffer::write_position() const {
    return unpack(m_write.load(std::memory_order_acquire));
}

std::uint64_t LogBuffer::used_text_between(const position& read, const position& write) const {
    if (write.offset >= read.offset)
        return write.offset - read.offset;
    return m_text_size - read.offset + write.offset;
}

std::uint32_t LogBuffer::used_slots_between(const position& read, const position& write) const {
    // Without a division: it runs for every record.
    return write.slot >= read.slot ? write.slot - read.slot : write.slot + m_slot_count - read.slot;
}

std::uint32_t LogBuffer::used_slots() const {
    const position read = read_position();
    return used_slots_between(read, write_position());
}

std::uint64_t LogBuffer::used_text() const {
    const position read = read_position();
    return used_text_between(read, write_position());
}

void LogBuffer::publish_read_position() {
    // Release: the slots passed over (their not-ready flags set again) and their text are
    // handed back to the writers with it.
    m_read.store(pack(m_reader_position), std::memory_order_release);
    m_unpublished = 0;
}

void LogBuffer::shutdown() {
    if (g_process_globals_gone.load())
        return;
    Globals::instance().shutdown();
}

// ---------------------------------------------------------------------------------------
// Globals

LogBuffer::Globals::Globals(options settings)
    : m_options(std::move(settings)),
      m_reader_mutex(m_options.reader_mutex ? *m_options.reader_mutex : m_own_reader_mutex),
      m_clock(m_options.clock ? *m_options.clock : ombi::platform::real_clock()) {}

LogBuffer::Globals::~Globals() {
    log_line(2, k_globals_destructor, "enter");
    shutdown();
    log_line(2, k_globals_destructor, "exit");
    if (m_options.process_wide)
        g_process_globals_gone.store(true);
}

LogBuffer::Globals& LogBuffer::Globals::instance() {
    static Globals globals([] {
        options settings;
        settings.output = [](const xlog_format::file_record& record) { output_to_file(record); };
        settings.flush = [](const char* place) { flush_logfile(place); };
        settings.log = [](std::uint32_t level, const char* function, const char* text) {
            return xlog_print("xlog", level, function, "%s", text);
        };
        settings.reader_mutex = &xlog_state::file_mutex();
        settings.process_wide = true;
        return settings;
    }());
    return globals;
}

bool LogBuffer::Globals::log_line(std::uint32_t level, const char* function, const char* format,
                                  ...) {
    if (!m_options.log)
        return true;
    char text[xlog_format::line_buffer_size];
    std::va_list args;
    va_start(args, format);
    xlog_format::format_message(text, format, args);
    va_end(args);
    return m_options.log(level, function, text);
}

void LogBuffer::Globals::write_direct(const log_record_in& record) {
    write_unbuffered(record, m_options.output, m_options.flush);
}

// Counts a writer in from before it takes the current buffer until it leaves it. The side
// is checked again after counting: a writer that read the epoch just before the reader
// moved it on must not count on the side the reader may already have found empty.
//
// Leaving after storing a record also counts the record as appended, in the same step
// (the upper bits of the side's word): one atomic step less per line. That step comes
// after the record became visible, so the reader may briefly count it consumed before it
// is counted appended; pending() is looked at only where such a moment does no harm.
class LogBuffer::Globals::writer_scope {
public:
    explicit writer_scope(Globals& globals) : m_globals(globals) {
        for (;;) {
            m_side = m_globals.m_epoch.load() & 1u;
            m_globals.m_inside[m_side].value.fetch_add(1);
            if ((m_globals.m_epoch.load() & 1u) == m_side)
                return;
            m_globals.m_inside[m_side].value.fetch_sub(1);
        }
    }
    ~writer_scope() {
        if (m_stored)
            m_globals.m_inside[m_side].value.fetch_add(k_one_appended - 1);
        else
            m_globals.m_inside[m_side].value.fetch_sub(1);
    }
    void stored() { m_stored = true; }
    writer_scope(const writer_scope&) = delete;
    writer_scope& operator=(const writer_scope&) = delete;

private:
    Globals& m_globals;
    std::uint32_t m_side = 0;
    bool m_stored = false;
};

bool LogBuffer::Globals::insert(const log_record_in& record) {
    if (m_shut_down.load()) {
        write_direct(record);
        return true;
    }
    bool stored;
    append_result result;
    {
        writer_scope inside(*this);
        stored = append(current_or_first_buffer(), record, result);
        if (stored)
            inside.stored();
    }
    // After the count: the count's atomic step orders the record before the look at
    // m_reader_waiting, which pairs with the reader's store of that flag before it looks
    // at pending.
    if (stored)
        wake_reader(result.crossed_half);
    const bool crossed_four_fifths = result.crossed_four_fifths;
    // The reader runs at the lowest priority and may not get a processor during a burst:
    // the writer whose record takes a ring past four fifths puts the larger buffer in place
    // itself (a fresh buffer costs no page work, see LogBuffer's constructor).
    if (crossed_four_fifths)
        grow_from_writer();
    // Outside the writer count: the drain takes the reader mutex, and the reader may hold
    // it while it waits for the count to drop.
    if (stored && m_shut_down.load() && m_write_to_file.load())
        drain_on_this_thread();
    return stored;
}

LogBuffer& LogBuffer::Globals::current_or_first_buffer() {
    LogBuffer* buffer = m_current.load();
    if (buffer == nullptr) {
        auto fresh =
            std::make_unique<LogBuffer>(m_options.initial_slot_count, m_options.initial_text_size);
        LogBuffer* const made = fresh.get();
        LogBuffer* expected = nullptr;
        bool installed;
        {
            std::lock_guard<std::mutex> lock(m_owner_mutex);
            installed = m_current.compare_exchange_strong(expected, fresh.get());
            if (installed)
                m_current_owner = std::move(fresh);
        }
        if (installed) {
            buffer = made;
            if (m_options.start_thread) {
                std::lock_guard<std::mutex> lock(m_thread_mutex);
                if (!m_shut_down.load() && !m_thread.joinable()) {
                    // A log call must never throw (it may stand in a destructor): without a
                    // log thread the records stay buffered and the shutdown writes them.
                    try {
                        m_thread = std::thread([this] { logthreadproc(); });
                    } catch (const std::system_error&) {
                    }
                }
            }
        } else {
            buffer = expected;
        }
    }
    return *buffer;
}

bool LogBuffer::Globals::certainly_full(std::uint64_t max_need) {
    if (m_shut_down.load(std::memory_order_relaxed))
        return false;
    // Counted as a writer like insert: the reader may retire and free the buffer read here
    // at any moment, and frees buffers only once no writer can be inside.
    writer_scope inside(*this);
    const LogBuffer* buffer = m_current.load();
    if (buffer == nullptr)
        return false;
    const LogBuffer::position write = buffer->write_position();
    const LogBuffer::position read = buffer->read_position();
    // The same test as append's, with the largest record this line can make.
    const std::uint64_t gap =
        buffer->m_text_size - write.offset < max_need ? buffer->m_text_size - write.offset : 0;
    return buffer->used_text_between(read, write) + gap + max_need + k_text_margin >=
               buffer->m_text_size ||
           buffer->used_slots_between(read, write) + k_slot_margin >= buffer->m_slot_count;
}

bool LogBuffer::Globals::append(LogBuffer& buffer, const log_record_in& record,
                                append_result& result) {
    const char* tag = xlog_format::safe_text(record.tag);
    const char* function = xlog_format::safe_text(record.function);
    const std::size_t tag_length = std::strlen(tag);
    const std::size_t function_length = std::strlen(function);
    const std::uint64_t need =
        record_text_length(tag_length, function_length, record.message_length);

    LogBuffer::position claimed;
    std::uint64_t gap = 0;
    std::uint64_t start = 0;
    std::uint64_t write_word = buffer.m_write.load(std::memory_order_acquire);
    for (;;) {
        const LogBuffer::position write = LogBuffer::unpack(write_word);
        const LogBuffer::position read = buffer.read_position();
        gap = 0;
        start = write.offset;
        if (buffer.m_text_size - write.offset < need) {
            gap = buffer.m_text_size - write.offset;
            start = 0;
        }
        const std::uint64_t used_text = buffer.used_text_between(read, write);
        const std::uint32_t used_slots = buffer.used_slots_between(read, write);
        // Near full is well before full: the hint must be set before a line could be
        // refused (a line of at most one line buffer is refused within that margin).
        const bool near_full =
            used_text + 4 * xlog_format::line_buffer_size + buffer.m_text_size / 8 >=
                buffer.m_text_size ||
            used_slots + 16 + buffer.m_slot_count / 8 >= buffer.m_slot_count;
        if (near_full != m_maybe_full.load(std::memory_order_relaxed))
            m_maybe_full.store(near_full, std::memory_order_relaxed);
        if (used_text + gap + need + k_text_margin >= buffer.m_text_size ||
            used_slots + k_slot_margin >= buffer.m_slot_count) {
            m_overruns.fetch_add(1);
            return false;
        }
        // Losses are told once the buffer has some room again, not with every slot the
        // reader frees: under a lasting overload every other line would be a report.
        const bool has_room = used_slots + 1 < buffer.m_slot_count - buffer.m_slot_reserve &&
                              used_text + gap + need < buffer.m_text_size - buffer.m_text_reserve;
        if (m_overruns.load(std::memory_order_relaxed) != 0 && has_room) {
            report_overruns();
            write_word = buffer.m_write.load(std::memory_order_acquire);
            continue; // the report took room: look again
        }

        LogBuffer::position next;
        next.slot = write.slot + 1 == buffer.m_slot_count ? 0 : write.slot + 1;
        next.offset = start + need;
        if (next.offset == buffer.m_text_size)
            next.offset = 0;
        // Another writer that was faster changes the word; the exchange then fails and
        // hands over the new position to look at.
        if (buffer.m_write.compare_exchange_weak(write_word, LogBuffer::pack(next),
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
            claimed = write;
            // The record that takes a ring past half full wakes a reader that sleeps
            // through the trickle: it must replace the buffer before the burst fills it.
            const std::uint64_t half_text = buffer.m_text_size / 2;
            const std::uint32_t half_slots = buffer.m_slot_count / 2;
            result.crossed_half = (used_text < half_text && used_text + gap + need >= half_text) ||
                                  (used_slots < half_slots && used_slots + 1 >= half_slots);
            const std::uint64_t full_text = buffer.m_text_size - buffer.m_text_reserve;
            const std::uint32_t full_slots = buffer.m_slot_count - buffer.m_slot_reserve;
            result.crossed_four_fifths =
                (used_text < full_text && used_text + gap + need >= full_text) ||
                (used_slots < full_slots && used_slots + 1 >= full_slots);
            break;
        }
    }

    LogBuffer::slot& slot = buffer.m_slots[claimed.slot];
    slot.gap = gap;
    slot.steady_us = record.steady_us;
    slot.wall_us = record.wall_us;
    slot.thread_id = record.thread_id;
    slot.level = record.level;
    slot.length = need;
    char* text = buffer.m_text.get() + start;
    *text++ = '-';
    std::memcpy(text, tag, tag_length);
    text += tag_length;
    *text++ = '-';
    *text++ = '\0';
    std::memcpy(text, function, function_length);
    text += function_length;
    *text++ = '\0';
    std::memcpy(text, record.message, record.message_length);
    text[record.message_length] = '\0';

    slot.ready.store(1, std::memory_order_release);
    return true;
}

void LogBuffer::Globals::report_overruns() {
    const std::uint64_t lost = m_overruns.exchange(0);
    if (lost == 0)
        return;
    if (!log_line(0, k_overrun_function,
                  "xLog overrun detected by reader, lost %d messages around this time",
                  static_cast<int>(lost))) {
        m_overruns.fetch_add(lost);
    }
}

LogBuffer::read_result LogBuffer::Globals::peek_one(LogBuffer& buffer) {
    const LogBuffer::position read = buffer.m_reader_position;
    if (read.slot == LogBuffer::unpack(buffer.m_write_seen).slot) {
        // Caught up with what was seen: hand the room back and look for new records.
        buffer.publish_read_position();
        buffer.m_write_seen = buffer.m_write.load(std::memory_order_acquire);
        if (read.slot == LogBuffer::unpack(buffer.m_write_seen).slot)
            return read_result::none;
    }
    if (buffer.m_slots[read.slot].ready.load(std::memory_order_acquire) == 0) {
        buffer.publish_read_position();
        return read_result::not_ready;
    }
    return read_result::written;
}

void LogBuffer::Globals::write_one(LogBuffer& buffer) {
    constexpr std::uint32_t publish_every = 32;
    const LogBuffer::position read = buffer.m_reader_position;
    LogBuffer::slot& slot = buffer.m_slots[read.slot];
    std::uint64_t start = read.offset + slot.gap;
    if (start >= buffer.m_text_size)
        start = 0;
    const char* text = buffer.m_text.get() + start;
    const std::size_t column_length = std::strlen(text);
    const char* function = text + column_length + 1;
    const std::size_t function_length = std::strlen(function);
    const char* message = function + function_length + 1;
    const std::size_t message_length =
        static_cast<std::size_t>(slot.length) - column_length - function_length - 3;

    xlog_format::file_record view;
    view.steady_us = slot.steady_us;
    view.wall_us = slot.wall_us;
    view.thread_id = slot.thread_id;
    view.level = slot.level;
    view.tag_column = std::string_view(text, column_length);
    view.function = std::string_view(function, function_length);
    view.message = std::string_view(message, message_length);
    if (m_options.output)
        m_options.output(view);
    m_consumed.fetch_add(1, std::memory_order_relaxed);

    LogBuffer::position next;
    next.slot = (read.slot + 1) % buffer.m_slot_count;
    next.offset = start + slot.length;
    if (next.offset == buffer.m_text_size)
        next.offset = 0;
    slot.ready.store(0, std::memory_order_relaxed);
    buffer.m_reader_position = next;
    if (++buffer.m_unpublished >= publish_every)
        buffer.publish_read_position();
}

bool LogBuffer::Globals::older_got_records(std::size_t older) const {
    for (std::size_t i = 0; i < older; ++i) {
        const LogBuffer& buffer = *m_retired[i];
        if (LogBuffer::unpack(buffer.m_write.load(std::memory_order_acquire)).slot !=
            buffer.m_reader_position.slot)
            return true;
    }
    return false;
}

bool LogBuffer::Globals::replacement_size(const LogBuffer& old, bool for_output,
                                          replacement& size) const {
    size.used_slots = old.used_slots();
    size.used_text = old.used_text();
    const bool slots_full = size.used_slots >= old.m_slot_count - old.m_slot_reserve;
    const bool text_full = size.used_text >= old.m_text_size - old.m_text_reserve;
    if (!slots_full && !text_full)
        return false;
    // At the limit the buffer stays as it is; losses are told with the next record that
    // fits.
    if (for_output && old.m_slot_count >= max_slot_count && old.m_text_size >= max_text_size)
        return false;
    size.slot_count = m_options.initial_slot_count;
    size.text_size = m_options.initial_text_size;
    if (for_output) {
        size.slot_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::uint64_t{old.m_slot_count} * (slots_full ? 3 : 2), max_slot_count));
        size.text_size =
            std::min<std::uint64_t>(old.m_text_size * (text_full ? 3 : 2), max_text_size);
        size.slot_count = std::max(size.slot_count, old.m_slot_count);
        size.text_size = std::max(size.text_size, old.m_text_size);
    }
    return true;
}

bool LogBuffer::Globals::install(LogBuffer* old, std::unique_ptr<LogBuffer> fresh) {
    LogBuffer* expected = old;
    if (!m_current.compare_exchange_strong(expected, fresh.get()))
        return false;
    m_handed_over.push_back(std::move(m_current_owner));
    m_current_owner = std::move(fresh);
    return true;
}

void LogBuffer::Globals::adopt_handed_over() {
    std::lock_guard<std::recursive_mutex> lock(m_reader_mutex);
    std::lock_guard<std::mutex> owner(m_owner_mutex);
    for (std::unique_ptr<LogBuffer>& buffer : m_handed_over)
        m_retired.push_back(std::move(buffer));
    m_handed_over.clear();
}

void LogBuffer::Globals::log_enlarged(const LogBuffer& old, const replacement& size) {
    log_line(2, k_enlarge_function,
             "xLog enlarged buffer from %u/%u to %u/%u, currently using %u/%u",
             static_cast<unsigned>(old.m_slot_count), static_cast<unsigned>(old.m_text_size),
             static_cast<unsigned>(size.slot_count), static_cast<unsigned>(size.text_size),
             static_cast<unsigned>(size.used_slots), static_cast<unsigned>(size.used_text));
}

LogBuffer* LogBuffer::Globals::enlarge_buffer_if_necessary(bool for_output) {
    std::lock_guard<std::recursive_mutex> lock(m_reader_mutex);
    adopt_handed_over();
    LogBuffer* old = m_current.load();
    if (old == nullptr)
        return old;
    replacement size;
    if (!replacement_size(*old, for_output, size))
        return old;
    bool installed;
    {
        auto fresh = std::make_unique<LogBuffer>(size.slot_count, size.text_size);
        std::lock_guard<std::mutex> owner(m_owner_mutex);
        installed = install(old, std::move(fresh));
    }
    adopt_handed_over();
    if (installed) {
        m_current.load()->populate();
        log_enlarged(*old, size);
    } else {
        log_line(0, k_enlarge_function, "xLog logbuffer update failed");
    }
    // Told once the new buffer is in place: the old one is nearly full and would most
    // likely refuse the report too.
    report_overruns();
    return m_current.load();
}

void LogBuffer::Globals::grow_from_writer() {
    // A caller that drives the reader itself also decides when to enlarge.
    if (!m_options.start_thread)
        return;
    // Never wait: when the reader (or another writer) is replacing the buffer right now,
    // there is nothing left to do here.
    std::unique_lock<std::mutex> owner(m_owner_mutex, std::try_to_lock);
    if (!owner.owns_lock())
        return;
    LogBuffer* old = m_current.load(); // the current buffer: nobody retires it meanwhile
    replacement size;
    if (old == nullptr || !replacement_size(*old, m_write_to_file.load(), size))
        return;
    const std::uint32_t old_slots = old->m_slot_count;
    const std::uint64_t old_text = old->m_text_size;
    std::unique_ptr<LogBuffer> fresh;
    try {
        fresh = std::make_unique<LogBuffer>(size.slot_count, size.text_size);
    } catch (const std::bad_alloc&) {
        return; // the reader tries again on its next pass
    }
    if (!install(old, std::move(fresh)))
        return;
    owner.unlock();
    log_line(2, k_enlarge_function,
             "xLog enlarged buffer from %u/%u to %u/%u, currently using %u/%u",
             static_cast<unsigned>(old_slots), static_cast<unsigned>(old_text),
             static_cast<unsigned>(size.slot_count), static_cast<unsigned>(size.text_size),
             static_cast<unsigned>(size.used_slots), static_cast<unsigned>(size.used_text));
    // The reader has the retired buffer to write out first.
    if (m_reader_waiting.exchange(static_cast<int>(wake_on::nothing)) !=
        static_cast<int>(wake_on::nothing))
        post_wake();
}

void LogBuffer::Globals::seal_retired() {
    std::lock_guard<std::recursive_mutex> lock(m_reader_mutex);
    adopt_handed_over();
    if (!m_grace_buffers.empty()) {
        if ((m_inside[m_grace_side].value.load() & k_inside_mask) != 0)
            return; // a writer that may hold one of them is still inside
        for (LogBuffer* buffer : m_grace_buffers)
            buffer->m_sealed = true;
        m_grace_buffers.clear();
    }
    for (const std::unique_ptr<LogBuffer>& buffer : m_retired) {
        if (!buffer->m_sealed)
            m_grace_buffers.push_back(buffer.get());
    }
    if (!m_grace_buffers.empty())
        m_grace_side = m_epoch.fetch_add(1) & 1u;
}

LogBuffer::read_result LogBuffer::Globals::output_next() {
    std::lock_guard<std::recursive_mutex> lock(m_reader_mutex);
    // A line logged while a record is being written (a failing write reports itself) must
    // not start a second read of the same buffers on this thread.
    if (m_in_reader)
        return read_result::none;
    m_in_reader = true;
    struct leave {
        bool& flag;
        ~leave() { flag = false; }
    } leave_reader{m_in_reader};

    seal_retired();
    enlarge_buffer_if_necessary(true);
    // Taken before the buffers handed over are adopted: every buffer a writer used before
    // this one is then in the retired list, where the order check below sees it.
    LogBuffer* const current = m_current.load();
    adopt_handed_over();
    if (current != nullptr)
        current->populate(); // also one that a writer put in place
    for (;;) {
        bool again = false;
        const read_result result = output_oldest_first(current, again);
        if (!again)
            return result;
    }
}

LogBuffer::read_result LogBuffer::Globals::output_oldest_first(LogBuffer* current, bool& again) {
    // A record of a newer buffer is written only while every older one is still found
    // empty after that record was seen ready: a writer that took an older buffer before it
    // was replaced may store one more record there after the reader passed it, and then
    // its next record in a newer buffer. Seeing the newer record ready makes the older
    // claim visible, so looking at the older buffers again catches it.
    const auto take = [this, &again](LogBuffer& buffer, std::size_t older) {
        const read_result result = peek_one(buffer);
        if (result != read_result::written)
            return result;
        if (older_got_records(older)) {
            again = true;
            return read_result::not_ready;
        }
        write_one(buffer);
        return read_result::written;
    };
    // Oldest first; the oldest of two or more is dropped once empty, but only when sealed: a
    // writer that took it before it was retired may still be about to store a record there.
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        const auto older = static_cast<std::size_t>(it - m_retired.begin());
        const read_result result = take(**it, older);
        if (result != read_result::none)
            return result;
        if (it != m_retired.begin() || m_retired.size() < 2 || !(*it)->m_sealed) {
            if (m_options.passed_empty_buffer)
                m_options.passed_empty_buffer();
            ++it;
            continue;
        }
        const std::unique_ptr<LogBuffer> old = std::move(*it);
        it = m_retired.erase(it);
        log_line(2, k_output_function, "xLog deleting old log buffer containing %u/%u",
                 static_cast<unsigned>(old->used_slots()), static_cast<unsigned>(old->used_text()));
    }
    return current != nullptr ? take(*current, m_retired.size()) : read_result::none;
}

bool LogBuffer::Globals::output_from_oldest_buffer() {
    return output_next() != read_result::none;
}

void LogBuffer::Globals::drain_on_this_thread() {
    for (;;) {
        const read_result result = output_next();
        if (result == read_result::none)
            return;
        if (result == read_result::not_ready)
            sched_yield();
    }
}

std::size_t LogBuffer::Globals::retired_count() {
    std::lock_guard<std::recursive_mutex> lock(m_reader_mutex);
    adopt_handed_over();
    return m_retired.size();
}

void LogBuffer::Globals::discard_oldest_retired() {
    std::lock_guard<std::recursive_mutex> lock(m_reader_mutex);
    seal_retired();
    // Only a sealed buffer: a record stored after the count below would stay pending for
    // ever.
    if (m_retired.size() < 5 || !m_retired.front()->m_sealed)
        return;
    log_line(2, k_thread_function,
             "we now have %zu buffers with %zu messages, discarding oldest one", m_retired.size(),
             static_cast<std::size_t>(pending()));
    std::unique_ptr<LogBuffer> oldest = std::move(m_retired.front());
    m_retired.pop_front();
    // Counted from where the reader really is: records it has written out but not yet
    // handed back are already in the consumed count.
    m_consumed.fetch_add(
        oldest->used_slots_between(oldest->m_reader_position, oldest->write_position()));
    oldest.reset();
    log_line(2, k_thread_function,
             "old buffer discarded, now down to %zu buffers with %zu messages", m_retired.size(),
             static_cast<std::size_t>(pending()));
}

void LogBuffer::Globals::set_output_to_file(bool on) {
    m_write_to_file.store(on);
    // The memory-only wait has no time limit; it must not sleep through the switch.
    post_wake();
}

bool LogBuffer::Globals::grace_in_progress() {
    std::lock_guard<std::recursive_mutex> lock(m_reader_mutex);
    return !m_grace_buffers.empty();
}

void LogBuffer::Globals::wake_reader(bool crossed_half) {
    // Only a sleeping reader that waits for this record needs the wake-up (a post may be a
    // system call); the flag pairs with the reader's re-check of its condition, so such a
    // record is never left unnoticed.
    const int waiting = m_reader_waiting.load();
    if (waiting == static_cast<int>(wake_on::nothing))
        return;
    if (waiting == static_cast<int>(wake_on::half_full) && !crossed_half)
        return;
    if (m_reader_waiting.exchange(static_cast<int>(wake_on::nothing)) !=
        static_cast<int>(wake_on::nothing))
        post_wake();
}

bool LogBuffer::Globals::current_half_full() const {
    const LogBuffer* buffer = m_current.load();
    return buffer != nullptr && (buffer->used_text() >= buffer->m_text_size / 2 ||
                                 buffer->used_slots() >= buffer->m_slot_count / 2);
}

void LogBuffer::Globals::post_wake() {
    {
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_wake_posted = true;
    }
    m_wake_cv.notify_one();
}

bool LogBuffer::Globals::wait_for(std::chrono::milliseconds timeout, wake_on wake,
                                  const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(m_wake_mutex);
    m_reader_waiting.store(static_cast<int>(wake));
    const ombi::platform::clock::time_point deadline =
        timeout.count() < 0 ? ombi::platform::clock::time_point::max()
                            : m_clock.deadline_after(timeout);
    const bool woken =
        m_clock.wait_until(lock, m_wake_cv, deadline, [&] { return m_wake_posted || ready(); });
    m_wake_posted = false;
    m_reader_waiting.store(static_cast<int>(wake_on::nothing));
    return woken;
}

void LogBuffer::Globals::flush_after_idle() {
    if (m_options.flush)
        m_options.flush("logthreadproc");
    m_written_since_flush = false;
    if (!m_first_flush_done) {
        m_first_flush_done = true;
        log_line(2, k_thread_function, "First flush");
    }
}

void LogBuffer::Globals::logthreadproc() {
    m_thread_id.store(xlog_platform::thread_id());
    if (m_options.lowest_priority)
        xlog_platform::lower_thread_priority_to_lowest();

    {
        std::lock_guard<std::recursive_mutex> lock(m_reader_mutex);
        if (LogBuffer* first = m_current.load())
            first->populate();
    }
    // The start-up pause ends early for a burst: the process may log thousands of lines
    // in its first moments.
    const auto start = m_clock.now();
    while (!m_shut_down.load() && !current_half_full()) {
        const auto left =
            m_options.startup_wait -
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - start);
        if (left.count() <= 0)
            break;
        wait_for(left, wake_on::half_full,
                 [this] { return m_shut_down.load() || current_half_full(); });
    }
    log_line(2, k_thread_function, "log thread starting");

    auto last_write = m_clock.now();
    for (;;) {
        if (m_shut_down.load() && pending() == 0)
            break;
        if (m_write_to_file.load()) {
            const read_result result = output_next();
            if (result == read_result::written) {
                last_write = m_clock.now();
                m_written_since_flush = true;
                continue;
            }
            if (result == read_result::not_ready) {
                sched_yield();
                continue;
            }
            // Nothing is left that could be written; a count that says otherwise must not
            // keep shutdown waiting.
            if (m_shut_down.load())
                break;
            const auto idle =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - last_write);
            if (idle < m_options.idle_flush) {
                // Busy period: look again soon, or as soon as a ring passes half full; the
                // records in between do not wake the reader one by one.
                const auto pause = std::min(m_options.busy_poll, m_options.idle_flush - idle);
                wait_for(pause, wake_on::half_full, [this] {
                    return m_shut_down.load() || !m_write_to_file.load() || current_half_full();
                });
                continue;
            }
            if (m_written_since_flush)
                flush_after_idle();
            const bool woken = wait_for(m_options.idle_flush, wake_on::any_record, [this] {
                return pending() != 0 || m_shut_down.load() || !m_write_to_file.load();
            });
            if (!woken)
                flush_after_idle();
        } else {
            if (m_shut_down.load())
                break;
            // Read before looking at the buffers: a record that arrives meanwhile must end
            // the wait below instead of being overlooked.
            const std::uint64_t seen = pending();
            enlarge_buffer_if_necessary(false);
            discard_oldest_retired();
            // A buffer waiting to be sealed is looked at again soon even if nothing comes.
            const auto limit =
                grace_in_progress() ? std::chrono::milliseconds(1) : std::chrono::milliseconds(-1);
            wait_for(limit, wake_on::any_record, [this, seen] {
                return pending() != seen || m_shut_down.load() || m_write_to_file.load();
            });
        }
    }
    log_line(2, k_thread_function, "log thread exiting");
}

void LogBuffer::Globals::shutdown() {
    if (m_shut_down.exchange(true)) {
        log_line(2, k_shutdown_function, "already shut down");
        return;
    }
    log_line(2, k_shutdown_function, "_shutdown set to true");
    log_line(2, k_shutdown_function, "notifying logging thread of shutdown");
    post_wake();

    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_thread_mutex);
        thread = std::move(m_thread);
    }
    if (!thread.joinable()) {
        log_line(2, k_shutdown_function, "logging is now direct to file");
        report_overruns();
        return;
    }
    log_line(2, k_shutdown_function, "joining log thread");
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // the log thread itself cannot wait for its own end
    } else {
        thread.join();
    }
    log_line(2, k_shutdown_function, "logging is now direct to file");
    // Records lost just before the end would otherwise never be reported: no later record
    // passes through the buffer.
    report_overruns();
}

// ---------------------------------------------------------------------------------------

bool log_buffer_insert(const log_record_in& record) {
    if (g_process_globals_gone.load()) {
        // At the very end of the process: no buffer any more, the line goes straight out.
        write_unbuffered(record, &output_to_file, &flush_logfile);
        return true;
    }
    return LogBuffer::Globals::instance().insert(record);
}

bool log_buffer_drop_if_full(const char* tag, const char* function, std::size_t max_message) {
    if (g_process_globals_gone.load(std::memory_order_relaxed))
        return false;
    LogBuffer::Globals& globals = LogBuffer::Globals::instance();
    if (!globals.maybe_full())
        return false;
    const std::uint64_t max_need =
        record_text_length(std::strlen(xlog_format::safe_text(tag)),
                           std::strlen(xlog_format::safe_text(function)), max_message);
    if (!globals.certainly_full(max_need))
        return false;
    globals.count_overrun();
    return true;
}

bool log_buffer_is_shut_down() {
    return g_process_globals_gone.load() || LogBuffer::Globals::instance().is_shut_down();
}

void log_buffer_set_output_to_file(bool on) {
    if (g_process_globals_gone.load())
        return;
    LogBuffer::Globals::instance().set_output_to_file(on);
}

} // namespace devio
