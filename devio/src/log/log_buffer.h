#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "log/xlog_format.h"
#include "ombi/platform/clock.h"

// The memory buffer between the callers of the device I/O log and its file: writers claim
// room in a ring of record slots and a ring of text bytes without blocking; one reader (the
// log thread, at the lowest priority) writes the records out in order. The reader sleeps
// while records trickle in and is woken by the writer whose record takes a ring past half
// full, so that it can replace the buffer by a larger one before a burst fills it.

namespace devio {

// One record as a writer hands it over.
struct log_record_in {
    std::uint64_t steady_us = 0;
    std::uint64_t wall_us = 0;
    std::uint32_t thread_id = 0;
    std::uint32_t level = 0;
    const char* tag = "";
    const char* function = "";
    const char* message = "";
    std::size_t message_length = 0;
};

class LogBuffer {
public:
    static constexpr std::uint32_t default_slot_count = 12500;
    static constexpr std::uint64_t default_text_size = 1250000;
    // Enlarging stops here (9 times the first buffer, two enlargements): a reader that
    // never catches up must not take all memory, and a ring much larger than the caches
    // makes every log call wait for memory. A full buffer of this size drops records
    // (counted and reported) instead of growing further.
    static constexpr std::uint32_t max_slot_count = default_slot_count * 9;
    static constexpr std::uint64_t max_text_size = default_text_size * 9;

    class Globals;

    LogBuffer(std::uint32_t slot_count, std::uint64_t text_size);
    LogBuffer(const LogBuffer&) = delete;
    LogBuffer& operator=(const LogBuffer&) = delete;

    std::uint32_t slot_count() const { return m_slot_count; }
    std::uint64_t text_size() const { return m_text_size; }
    // Records and text bytes claimed and not yet read (a wrapped record's gap included).
    std::uint32_t used_slots() const;
    std::uint64_t used_text() const;

    // Shuts the process-wide buffer down: everything buffered is written out, and later
    // records go to the file directly.
    static void shutdown();

private:
    friend class Globals;

    enum class read_result { none, not_ready, written };

    // Plain data: the ring of them is zeroed memory, never constructed one by one.
    struct slot {
        std::uint64_t gap; // text bytes skipped at the ring's end before this record
        std::uint64_t steady_us;
        std::uint64_t wall_us;
        std::uint32_t thread_id;
        std::uint32_t level;
        std::uint64_t length;
        // 0 until the writer has filled the record (the flag reads "not ready" as zero, so
        // that a fresh ring needs no pass over its pages before it is used).
        std::atomic<std::uint32_t> ready;
    };
    struct free_deleter {
        void operator()(void* memory) const { std::free(memory); }
    };

    struct position {
        std::uint32_t slot = 0;
        std::uint64_t offset = 0;
    };
    // A position travels as one 64-bit word (slot in the upper 28 bits, text offset in the
    // lower 36), so that it is read and advanced with single atomic steps.
    static std::uint64_t pack(const position& p) {
        return (static_cast<std::uint64_t>(p.slot) << 36) | p.offset;
    }
    static position unpack(std::uint64_t word) {
        return {static_cast<std::uint32_t>(word >> 36), word & ((std::uint64_t{1} << 36) - 1)};
    }

    position read_position() const;
    position write_position() const;
    std::uint64_t used_text_between(const position& read, const position& write) const;
    std::uint32_t used_slots_between(const position& read, const position& write) const;

    // Both rings come from the allocator untouched (the slots zeroed by calloc, which for
    // rings of this size maps fresh zero pages), so that making a buffer costs no time on
    // the thread that needs it; populate() faults the pages in from the log thread.
    void populate();
    bool m_populated = false; // under the reader mutex

    std::unique_ptr<slot[], free_deleter> m_slots;
    std::uint32_t m_slot_count;
    std::uint32_t m_slot_reserve;
    std::unique_ptr<char[], free_deleter> m_text;
    std::uint64_t m_text_size;
    std::uint64_t m_text_reserve;
    // Where writers may not go: the reader publishes its position every few records, so
    // that writers seldom have to fetch this line from the reader's cache. A published
    // position is never ahead of the reader, which only makes writers more careful.
    alignas(64) std::atomic<std::uint64_t> m_read{0};
    alignas(64) std::atomic<std::uint64_t> m_write{0}; // claimed by writers
    // Set by the reader once no writer can be inside this (retired) buffer any more; only
    // then may it be dropped when empty, or discarded.
    bool m_sealed = false; // under the reader mutex

    // The reader's own state, under the reader mutex.
    alignas(64) position m_reader_position;
    std::uint64_t m_write_seen = 0; // the write position the reader last fetched
    std::uint32_t m_unpublished = 0;
    void publish_read_position();
};

// The writer's buffer state: the current buffer, the retired ones still being drained,
// the counters and the log thread. One process-wide instance serves the log writer; tests
// make their own with fake outputs.
class LogBuffer::Globals {
public:
    struct options {
        std::uint32_t initial_slot_count = default_slot_count;
        std::uint64_t initial_text_size = default_text_size;
        bool start_thread = true;
        std::chrono::milliseconds startup_wait{100};
        std::chrono::milliseconds idle_flush{10000};
        // While records keep coming the reader looks for more at this period instead of
        // being woken for each (a wake-up is a system call on the writer's side).
        std::chrono::milliseconds busy_poll{50};
        // Writes one record to the file.
        std::function<void(const xlog_format::file_record&)> output;
        // Flushes the file; `place` names the caller for the failure line.
        std::function<void(const char* place)> flush;
        // Logs one of the buffer's own lines; false when it was refused.
        std::function<bool(std::uint32_t level, const char* function, const char* text)> log;
        // Serialises readers with the file's users; a private one when null.
        std::recursive_mutex* reader_mutex = nullptr;
        // Every wait of the log thread (start-up, busy and idle periods) is measured and
        // timed by this clock.
        ombi::platform::clock* clock = &ombi::platform::real_clock();
        // Set for the instance of the log writer only.
        bool process_wide = false;
        // The log thread gives way to every other thread of the machine. Tests of its waits
        // and wake-ups keep it at normal priority: on a loaded machine a thread of the lowest
        // priority may wait many seconds for a processor.
        bool lowest_priority = true;
        // Called by the reader each time it passes a retired buffer that it found empty
        // but that a writer may still reach; lets tests act in that moment.
        std::function<void()> passed_empty_buffer;
    };

    explicit Globals(options settings);
    ~Globals();
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;

    // The instance the log writer uses; created on first use, destroyed at exit.
    static Globals& instance();

    // Hands one record over; false when the buffer is full (the record is then lost and
    // counted). After shutdown the record is written and flushed at once.
    bool insert(const log_record_in& record);
    // True when a record whose text takes at most `max_need` bytes cannot be taken now.
    // Lets a writer drop a line before it spends time formatting it; a false answer
    // promises nothing (the insert itself decides).
    bool certainly_full(std::uint64_t max_need);
    // Cheap first look for certainly_full: false when the buffer is far from full.
    bool maybe_full() const { return m_maybe_full.load(std::memory_order_relaxed); }
    // Counts a line dropped without an insert (see certainly_full).
    void count_overrun() { m_overruns.fetch_add(1); }
    void shutdown();
    // Takes effect at the log thread's next pass; a thread waiting without file output is
    // woken for it.
    void set_output_to_file(bool on);
    bool is_shut_down() const { return m_shut_down.load(); }

    // Reader steps; the log thread runs them, tests without a thread call them directly.
    LogBuffer* enlarge_buffer_if_necessary(bool for_output);
    bool output_from_oldest_buffer();
    // Without file output: drops the oldest retired buffer, unread records and all, once
    // five are kept.
    void discard_oldest_retired();

    std::uint64_t pending() const {
        return (m_inside[0].value.load() >> k_appended_shift) +
               (m_inside[1].value.load() >> k_appended_shift) - m_consumed.load();
    }
    std::uint64_t overruns() const { return m_overruns.load(); }
    std::size_t retired_count();
    // The buffer writers append to (null before the first record); it stays valid while
    // this object exists, at least until it has been retired and read out.
    LogBuffer* current_buffer() const { return m_current.load(); }
    // The kernel id of the log thread once it runs, else 0.
    std::uint32_t log_thread_id() const { return m_thread_id.load(); }

private:
    LogBuffer& current_or_first_buffer();
    // `crossed_four_fifths` tells whether this record took a ring to the size at which the
    // buffer is replaced by a larger one.
    struct append_result {
        bool crossed_half = false;        // wakes a reader that sleeps through a trickle
        bool crossed_four_fifths = false; // time to put a larger buffer in place
    };
    bool append(LogBuffer& buffer, const log_record_in& record, append_result& result);
    struct replacement {
        std::uint32_t slot_count = 0;
        std::uint64_t text_size = 0;
        std::uint32_t used_slots = 0;
        std::uint64_t used_text = 0;
    };
    // The size of the buffer that should replace `old` now; false when `old` stays.
    bool replacement_size(const LogBuffer& old, bool for_output, replacement& size) const;
    // Puts `fresh` in place of `old` (m_owner_mutex held); false when another thread
    // replaced `old` first. The old buffer waits in m_handed_over for the reader.
    bool install(LogBuffer* old, std::unique_ptr<LogBuffer> fresh);
    // Moves the buffers retired by installs into the reader's list, oldest first.
    void adopt_handed_over();
    void log_enlarged(const LogBuffer& old, const replacement& size);
    // A writer's enlargement, done only when no lock must be waited for.
    void grow_from_writer();
    bool grace_in_progress();
    // The reader's look at the next record of `buffer`: written when one is ready.
    LogBuffer::read_result peek_one(LogBuffer& buffer);
    // Writes out the record peek_one found ready and moves past it.
    void write_one(LogBuffer& buffer);
    // Whether one of the `older` oldest retired buffers got a record since it was found
    // empty.
    bool older_got_records(std::size_t older) const;
    LogBuffer::read_result output_next();
    // One pass of output_next over the buffers; `again` is set when an older buffer got a
    // record meanwhile and the pass must be repeated.
    LogBuffer::read_result output_oldest_first(LogBuffer* current, bool& again);
    void drain_on_this_thread();
    void report_overruns();
    void wake_reader(bool crossed_half);
    // Seals the retired buffers that no writer can reach any more (see m_inside).
    void seal_retired();
    class writer_scope;
    // What wakes a waiting reader besides its own condition: any new record, or only the
    // record that takes the current buffer past half full.
    enum class wake_on : int { nothing = 0, any_record = 1, half_full = 2 };
    // Sleeps until woken, `timeout` ran out (false) or `ready` holds; a negative timeout
    // waits without limit.
    bool wait_for(std::chrono::milliseconds timeout, wake_on wake,
                  const std::function<bool()>& ready);
    // Whether the reader should be at work: the current buffer is at least half full.
    bool current_half_full() const;
    // Wakes the log thread out of any of its waits.
    void post_wake();
    void logthreadproc();
    void flush_after_idle();
    bool log_line(std::uint32_t level, const char* function, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void write_direct(const log_record_in& record);

    options m_options;
    std::recursive_mutex m_own_reader_mutex;
    std::recursive_mutex& m_reader_mutex;

    // Appended and consumed records are counted apart so that writers and the reader do
    // not fight over one cache line; pending is the difference.
    alignas(64) std::atomic<std::uint64_t> m_consumed{0};
    // Writers (and room checks) between taking the current buffer and leaving it, counted
    // on the side of the epoch's parity at their entry. After retiring buffers the reader
    // moves the epoch on and waits until the old side is empty: writers that came later
    // count on the other side and can only have taken a newer buffer, so the old side
    // drains even while writers keep coming.
    // The lower bits of a side's word count the writers inside, the upper bits the records
    // appended by writers of that side (see writer_scope).
    static constexpr unsigned k_appended_shift = 20;
    static constexpr std::uint64_t k_one_appended = std::uint64_t{1} << k_appended_shift;
    static constexpr std::uint64_t k_inside_mask = k_one_appended - 1;
    struct alignas(64) writer_count {
        std::atomic<std::uint64_t> value{0};
    };
    writer_count m_inside[2];
    alignas(64) std::atomic<std::uint32_t> m_epoch{0};
    // The grace period in progress, under m_reader_mutex: the buffers it will seal and the
    // side it waits for.
    std::vector<LogBuffer*> m_grace_buffers;
    std::uint32_t m_grace_side = 0;
    alignas(64) std::atomic<std::uint64_t> m_overruns{0};
    std::atomic<LogBuffer*> m_current{nullptr};
    std::mutex m_owner_mutex;
    std::unique_ptr<LogBuffer> m_current_owner;            // under m_owner_mutex
    std::vector<std::unique_ptr<LogBuffer>> m_handed_over; // under m_owner_mutex
    std::deque<std::unique_ptr<LogBuffer>> m_retired;      // under m_reader_mutex
    bool m_in_reader = false;                              // under m_reader_mutex

    std::mutex m_thread_mutex;
    std::thread m_thread;
    std::atomic<std::uint32_t> m_thread_id{0};
    ombi::platform::clock& m_clock;
    // The log thread sleeps on these; a post is kept until the thread next looks, so that
    // a wake-up given just before it starts to wait is not lost.
    std::mutex m_wake_mutex;
    std::condition_variable m_wake_cv;
    bool m_wake_posted = false;           // under m_wake_mutex
    std::atomic<int> m_reader_waiting{0}; // a wake_on
    // A hint for the check before formatting: set while the current buffer is near full.
    // Clear, the check costs one load; set, it looks at the buffer itself.
    alignas(64) std::atomic<bool> m_maybe_full{false};
    std::atomic<bool> m_shut_down{false};
    std::atomic<bool> m_write_to_file{true};
    bool m_first_flush_done = false;
    bool m_written_since_flush = false;
};

// The process-wide buffer as the log writer uses it; safe also after the buffer's
// destruction at exit (records are then written directly).
bool log_buffer_insert(const log_record_in& record);
// Drops (and counts) a line up front when the buffer certainly has no room for a record of
// this tag, function and a message of at most `max_message` bytes; true when it dropped.
bool log_buffer_drop_if_full(const char* tag, const char* function, std::size_t max_message);
bool log_buffer_is_shut_down();
void log_buffer_set_output_to_file(bool on);

} // namespace devio
