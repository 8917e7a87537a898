#include "ombi/testing/eventually.h"
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log_buffer.h"
#include "ombi/platform/clock.h"

namespace {

using devio::LogBuffer;
using namespace std::chrono_literals;

// The log thread's priority in a fixture: normal unless a test is about the priority itself,
// so that the thread gets a processor in time on a loaded machine.
enum class reader_priority { normal, lowest };

// A buffer with fake outputs: records "written to the file" and the buffer's own lines are
// collected here. The own lines go back into the same buffer, as in the writer.
class buffer_fixture {
public:
    explicit buffer_fixture(LogBuffer::Globals::options settings = {},
                            bool own_lines_buffered = true,
                            reader_priority priority = reader_priority::normal) {
        settings.lowest_priority = priority == reader_priority::lowest;
        settings.output = [this](const devio::xlog_format::file_record& record) {
            std::lock_guard<std::mutex> lock(mutex_);
            written_.push_back(std::string(record.tag_column) + " " + std::string(record.message));
            written_cv_.notify_all();
        };
        settings.flush = [this](const char*) { ++flushes_; };
        settings.log = [this, own_lines_buffered](std::uint32_t level, const char* function,
                                                  const char* text) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                own_lines_.push_back(text);
            }
            if (!own_lines_buffered)
                return true;
            return insert(text, "xlog", level, function);
        };
        globals_ = std::make_unique<LogBuffer::Globals>(std::move(settings));
        raw_ = globals_.get();
    }
    // The buffer's destructor still logs into itself.
    ~buffer_fixture() { delete globals_.release(); }

    bool insert(const std::string& message, const char* tag = "T", std::uint32_t level = 2,
                const char* function = "devio::Test::run") {
        devio::log_record_in record;
        record.steady_us = 1;
        record.wall_us = 2;
        record.thread_id = 3;
        record.level = level;
        record.tag = tag;
        record.function = function;
        record.message = message.c_str();
        record.message_length = message.size();
        return raw_->insert(record);
    }

    // Reads until the buffers are empty.
    std::size_t drain() {
        std::size_t count = 0;
        while (globals_->output_from_oldest_buffer())
            ++count;
        return count;
    }

    std::vector<std::string> written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    std::vector<std::string> own_lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return own_lines_;
    }
    bool has_own_line(const std::string& text) {
        for (const std::string& line : own_lines()) {
            if (line == text)
                return true;
        }
        return false;
    }
    bool wait_written(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return written_cv_.wait_for(lock, limit, [&] { return written_.size() >= count; });
    }
    int flushes() const { return flushes_.load(); }
    LogBuffer::Globals& globals() { return *raw_; }

private:
    std::mutex mutex_;
    std::condition_variable written_cv_;
    std::vector<std::string> written_;
    std::vector<std::string> own_lines_;
    std::atomic<int> flushes_{0};
    std::unique_ptr<LogBuffer::Globals> globals_;
    LogBuffer::Globals* raw_ = nullptr;
};

LogBuffer::Globals::options
without_thread(std::uint32_t initial_slots = LogBuffer::default_slot_count,
               std::uint64_t text = LogBuffer::default_text_size) {
    LogBuffer::Globals::options settings;
    settings.start_thread = false;
    settings.initial_slot_count = initial_slots;
    settings.initial_text_size = text;
    return settings;
}

using ombi::testing::eventually;

// Moves `clock` on by `step` whenever the log thread waits on it, until `done` holds (or a
// generous real-time limit passes: the log thread runs at the lowest priority).
template <typename Predicate>
bool advance_until(ombi::platform::manual_clock& clock, ombi::platform::clock::duration step,
                   Predicate done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        if (clock.wait_for_waiters(1, 10ms))
            clock.advance(step);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(LogBufferEnlarging, AReaderFallingBehindGetsABiggerBufferAndKeepsTheOrder) {
    buffer_fixture buffer(without_thread());
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(buffer.insert("record " + std::to_string(i)));
    EXPECT_EQ(buffer.globals().pending(), 10000u);

    // The first read enlarges: 10000 of 12500 slots are used, the text ring is far from full.
    ASSERT_TRUE(buffer.globals().output_from_oldest_buffer());
    const auto current = buffer.globals().current_buffer();
    EXPECT_EQ(current->slot_count(), 37500u);
    EXPECT_EQ(current->text_size(), 2500000u);
    EXPECT_EQ(buffer.globals().retired_count(), 1u);
    ASSERT_FALSE(buffer.own_lines().empty());
    EXPECT_EQ(buffer.own_lines().front().rfind(
                  "xLog enlarged buffer from 12500/1250000 to 37500/2500000, "
                  "currently using 10000/",
                  0),
              0u)
        << buffer.own_lines().front();

    // Writers go on into the new buffer meanwhile; the old one is written out first.
    ASSERT_TRUE(buffer.insert("after enlarging"));
    buffer.drain();
    const auto written = buffer.written();
    ASSERT_EQ(written.size(), 10002u); // the records, the enlargement line, the late record
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(written[i], "-T- record " + std::to_string(i));
    EXPECT_EQ(written[10000].rfind("-xlog- xLog enlarged buffer", 0), 0u);
    EXPECT_EQ(written[10001], "-T- after enlarging");
    EXPECT_EQ(buffer.globals().pending(), 0u);
}

TEST(LogBufferEnlarging, TripleForTheFullRingDoubleForTheOther) {
    struct row {
        std::uint32_t initial_slots;
        std::uint64_t text;
        int records;
        std::size_t message_size;
        std::uint32_t new_slots;
        std::uint64_t new_text;
    };
    const row rows[] = {
        {100, 100000, 80, 10, 300, 200000},  // slots at four fifths
        {1000, 10000, 20, 400, 2000, 30000}, // text at four fifths
        {100, 10000, 79, 10, 100, 10000},    // neither: no new buffer
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.initial_slots);
        buffer_fixture buffer(without_thread(r.initial_slots, r.text));
        for (int i = 0; i < r.records; ++i)
            ASSERT_TRUE(buffer.insert(std::string(r.message_size, 'x')));
        const auto current = buffer.globals().enlarge_buffer_if_necessary(true);
        EXPECT_EQ(current->slot_count(), r.new_slots);
        EXPECT_EQ(current->text_size(), r.new_text);
    }
}

TEST(LogBufferOverruns, AreReportedWhenTheReaderCatchesUp) {
    struct row {
        const char* name;
        std::uint32_t initial_slots;
        std::uint64_t text;
        std::size_t message_size;
    };
    const row rows[] = {
        {"slots", 10, 100000, 10},
        {"text", 1000, 2000, 300},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        buffer_fixture buffer(without_thread(r.initial_slots, r.text));
        int stored = 0;
        while (buffer.insert(std::string(r.message_size, 'a')))
            ++stored;
        ASSERT_GT(stored, 0);
        EXPECT_FALSE(buffer.insert(std::string(r.message_size, 'a')));
        EXPECT_EQ(buffer.globals().overruns(), 2u);
        EXPECT_EQ(buffer.globals().pending(), static_cast<std::uint64_t>(stored));

        // The full buffer is enlarged on the next read, and the loss is told then.
        buffer.drain();
        ASSERT_TRUE(buffer.insert("fits again"));
        buffer.drain();
        const auto written = buffer.written();
        const std::string report =
            "-xlog- xLog overrun detected by reader, lost 2 messages around this time";
        EXPECT_EQ(std::count(written.begin(), written.end(), report), 1);
        EXPECT_LT(std::find(written.begin(), written.end(), report) - written.begin(),
                  std::find(written.begin(), written.end(), "-T- fits again") - written.begin());
        EXPECT_EQ(buffer.globals().overruns(), 0u);
    }
}

TEST(LogBufferOverruns, AreReportedBeforeTheNextRecordThatFits) {
    buffer_fixture buffer(without_thread(100, 2000));
    ASSERT_TRUE(buffer.insert(std::string(300, 'a')));
    EXPECT_FALSE(buffer.insert(std::string(1700, 'b'))); // more text than is left
    buffer.drain();
    ASSERT_TRUE(buffer.insert("small"));
    buffer.drain();
    const auto written = buffer.written();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1],
              "-xlog- xLog overrun detected by reader, lost 1 messages around this time");
    EXPECT_EQ(written[2], "-T- small");
}

TEST(LogBufferRing, ARecordThatWouldCrossTheEndStartsAtTheBeginning) {
    // "-T-", "devio::Test::run" and the message, with three terminators: message + 22 bytes.
    buffer_fixture buffer(without_thread(100, 1000));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(buffer.insert(std::string(283, 'm'))); // 305 each
    buffer.drain();
    const auto ring = buffer.globals().current_buffer();
    EXPECT_EQ(ring->used_text(), 0u);

    // 390 bytes are left at the end, too few for 450: they become the record's gap.
    const std::string wrapped(428, 'w');
    ASSERT_TRUE(buffer.insert(wrapped));
    EXPECT_EQ(ring->used_text(), 390u + 450u);
    buffer.drain();
    EXPECT_EQ(buffer.written().at(2), "-T- " + wrapped);
    EXPECT_EQ(ring->used_text(), 0u);
}

TEST(LogBufferThread, ShutdownWritesEverythingPendingAndThenWritesDirectly) {
    buffer_fixture buffer;
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(buffer.insert("r" + std::to_string(i)));
    buffer.globals().shutdown();
    const auto written = buffer.written();
    std::size_t records = 0;
    for (const std::string& line : written)
        records += line.rfind("-T- r", 0) == 0 ? 1 : 0;
    EXPECT_EQ(records, 2000u);
    EXPECT_EQ(buffer.globals().pending(), 0u);
    EXPECT_TRUE(buffer.has_own_line("log thread exiting"));
    EXPECT_TRUE(buffer.has_own_line("logging is now direct to file"));

    const int flushes = buffer.flushes();
    ASSERT_TRUE(buffer.insert("direct"));
    EXPECT_EQ(buffer.written().back(), "-T- direct");
    EXPECT_EQ(buffer.flushes(), flushes + 1);

    buffer.globals().shutdown();
    EXPECT_TRUE(buffer.has_own_line("already shut down"));
}

TEST(LogBufferThread, FlushesAfterTenIdleSecondsAndSaysSoOnce) {
    ombi::platform::manual_clock clock;
    LogBuffer::Globals::options settings;
    settings.clock = &clock;
    buffer_fixture buffer(settings);
    ASSERT_TRUE(buffer.insert("one"));
    // The start-up wait ends when its time has passed on the buffer's clock.
    ASSERT_TRUE(advance_until(clock, 100ms, [&] { return buffer.written().size() >= 2; }));
    const auto written_at = clock.now();

    clock.wait_for_waiters(1);
    clock.advance(9s);
    clock.wait_for_waiters(1);
    EXPECT_EQ(buffer.flushes(), 0) << "flushed before ten idle seconds";

    ASSERT_TRUE(advance_until(clock, 1s, [&] { return buffer.flushes() >= 1; }));
    EXPECT_GE(clock.now() - written_at, 10s);
    ASSERT_TRUE(advance_until(clock, 1s, [&] { return buffer.flushes() >= 3; }));
    int first_flush_lines = 0;
    for (const std::string& line : buffer.own_lines())
        first_flush_lines += line == "First flush";
    EXPECT_EQ(first_flush_lines, 1);
}

// Time stands still on the buffer's clock: the reader leaves its start-up pause and its
// busy pauses only when a writer wakes it, and the writer that does is the one whose record
// takes the ring past half full.
TEST(LogBufferThread, TheRecordThatFillsHalfTheRingWakesTheReader) {
    ombi::platform::manual_clock clock;
    LogBuffer::Globals::options settings = without_thread(100, 100000);
    settings.start_thread = true;
    settings.clock = &clock;
    buffer_fixture buffer(settings, false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = buffer.written().size();
        ASSERT_TRUE(buffer.insert("first"));
        ASSERT_TRUE(clock.wait_for_waiters(1));
        for (int i = 1; i < 49; ++i)
            ASSERT_TRUE(buffer.insert("below half"));
        EXPECT_EQ(buffer.written().size(), before);
        ASSERT_TRUE(buffer.insert("half")); // the 50th of 100 slots
        ASSERT_TRUE(buffer.wait_written(before + 50, 20s));
        EXPECT_EQ(buffer.written().back(), "-T- half");
        ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }, 20s));
    }
}

TEST(LogBufferThread, RunsAtTheLowestPriority) {
    LogBuffer::Globals::options settings;
    settings.startup_wait = 1ms;
    buffer_fixture buffer(settings, true, reader_priority::lowest);
    ASSERT_TRUE(buffer.insert("start the thread"));
    ASSERT_TRUE(eventually([&] { return buffer.globals().log_thread_id() != 0; }));
    const auto tid = static_cast<pid_t>(buffer.globals().log_thread_id());
    // The thread lowers itself right after it has told its id. Nothing waits for it to write:
    // once lowered, it may wait many seconds for a processor on a loaded machine.
    // The normal class's lowest priority: the idle class could starve it on a busy machine.
    const auto lowered = [tid] {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) == 19 && errno == 0;
    };
    EXPECT_TRUE(eventually(lowered));
    EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
}

TEST(LogBufferThread, AStuckReaderNeverBlocksWriters) {
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    LogBuffer::Globals::options settings;
    settings.startup_wait = 1ms;
    std::atomic<bool> reader_stuck{false};
    buffer_fixture buffer(settings, false);
    // The reader's output blocks on the gate until the writers are done.
    LogBuffer::Globals::options stuck = settings;
    // At normal priority, as in the fixture: the shut-down writes out every stored record.
    stuck.lowest_priority = false;
    stuck.output = [&](const devio::xlog_format::file_record&) {
        reader_stuck = true;
        std::lock_guard<std::mutex> wait(gate);
    };
    LogBuffer::Globals globals(stuck);
    devio::log_record_in record;
    record.tag = "T";
    record.function = "f";
    record.message = "m";
    record.message_length = 1;
    ASSERT_TRUE(globals.insert(record));
    ASSERT_TRUE(eventually([&] { return reader_stuck.load(); }));

    // Writers put the larger buffers in place themselves, each when a ring reaches four
    // fifths, up to the largest size; that one fills to its margin and refuses the rest.
    // Slots (the text ring never fills with these tiny records): 12500 (10000 taken, one of
    // them the record in the reader), 37500 (30000), 112500 three times while the text ring
    // grows to its limit (90000, 90000, and 112498 in the last).
    constexpr int attempts = 400000;
    int stored = 0;
    int refused = 0;
    for (int i = 0; i < attempts; ++i)
        (globals.insert(record) ? stored : refused)++;
    EXPECT_EQ(stored, 9999 + 30000 + 90000 + 90000 + 112498);
    EXPECT_EQ(refused, attempts - stored);
    EXPECT_EQ(globals.current_buffer()->slot_count(), LogBuffer::max_slot_count);
    EXPECT_EQ(globals.current_buffer()->text_size(), LogBuffer::max_text_size);
    closed.unlock();
    globals.shutdown();
    EXPECT_EQ(globals.pending(), 0u);
}

TEST(LogBufferThread, MemoryOnlyModeKeepsAtMostFourRetiredBuffers) {
    LogBuffer::Globals::options settings;
    settings.startup_wait = 1ms;
    settings.initial_slot_count = 10;
    settings.initial_text_size = 10000;
    buffer_fixture buffer(settings, false);
    buffer.globals().set_output_to_file(false);

    // Eight records fill four fifths of a buffer; the thread then retires it.
    for (std::size_t round = 1; round <= 5; ++round) {
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(buffer.insert("kept " + std::to_string(i)));
        const std::size_t expected = round < 5 ? round : 4;
        ASSERT_TRUE(eventually([&] {
            return buffer.globals().retired_count() == expected &&
                   buffer.globals().current_buffer()->used_slots() == 0;
        })) << "round "
            << round;
    }
    EXPECT_TRUE(
        buffer.has_own_line("we now have 5 buffers with 40 messages, discarding oldest one"));
    EXPECT_TRUE(
        buffer.has_own_line("old buffer discarded, now down to 4 buffers with 32 messages"));
    EXPECT_EQ(buffer.globals().pending(), 32u);
    EXPECT_TRUE(buffer.written().empty());
}

TEST(LogBufferThread, DiscardingAPartlyReadBufferCountsOnlyItsUnreadRecords) {
    LogBuffer::Globals::options settings;
    settings.startup_wait = 1ms;
    settings.initial_slot_count = 10;
    settings.initial_text_size = 10000;
    LogBuffer::Globals* globals = nullptr;
    std::atomic<int> written{0};
    // The first record is held until all eight are in (the first buffer is full before the
    // reader gets further); output goes off in the middle of that buffer, as when the
    // settings change.
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    settings.output = [&](const devio::xlog_format::file_record&) {
        if (written.load() == 0)
            std::lock_guard<std::mutex> wait(gate);
        if (++written == 3)
            globals->set_output_to_file(false);
    };
    settings.lowest_priority = false; // as in the fixture
    LogBuffer::Globals own(settings);
    globals = &own;
    devio::log_record_in record;
    record.tag = "T";
    record.function = "f";
    record.message = "m";
    record.message_length = 1;

    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(own.insert(record));
    closed.unlock();
    ASSERT_TRUE(eventually([&] { return written.load() == 3 && own.retired_count() == 1; }));
    // The reader replaced the first buffer by one of 30 slots; later ones have 10 again.
    for (std::size_t round = 2; round <= 5; ++round) {
        for (int i = 0; i < (round == 2 ? 24 : 8); ++i)
            ASSERT_TRUE(own.insert(record));
        const std::size_t expected = round < 5 ? round : 4;
        ASSERT_TRUE(eventually([&] {
            return own.retired_count() == expected && own.current_buffer()->used_slots() == 0;
        })) << "round "
            << round;
    }
    // 56 stored, 3 written, the 5 unread ones of the first buffer discarded.
    EXPECT_EQ(own.pending(), 48u);

    own.set_output_to_file(true);
    own.shutdown();
    EXPECT_EQ(written.load(), 3 + 48);
    EXPECT_EQ(own.pending(), 0u);
}

// Tiny buffers in memory-only mode make the reader replace, discard and free buffers all the
// time; threads that only ask whether there is room must never look into a freed one (the
// address sanitizer build reports it). The reader's steps run on a thread of normal priority
// here, so that the churn does not depend on the idle time of the machine.
TEST(LogBufferReader, AskingForRoomIsSafeWhileTheReaderFreesBuffers) {
    buffer_fixture buffer(without_thread(10, 2000), false);
    std::atomic<bool> stop{false};
    std::atomic<int> discarded{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop.load()) {
            buffer.globals().enlarge_buffer_if_necessary(false);
            const std::size_t kept = buffer.globals().retired_count();
            buffer.globals().discard_oldest_retired();
            if (buffer.globals().retired_count() < kept)
                ++discarded;
        }
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; !stop.load(); ++i)
                buffer.insert("churn " + std::to_string(i));
        });
        threads.emplace_back([&] {
            while (!stop.load())
                buffer.globals().certainly_full(100);
        });
    }
    // Enough churn for a look into a freed buffer to be met; the limit only ends a reader that
    // stopped freeing them (the reader is one of seven busy threads, and the suite may run on
    // two shared cores: a few hundred discards then take tens of seconds).
    const bool churned = eventually([&] { return discarded.load() >= 500; }, 120s);
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(churned) << discarded.load();
}

// A writer takes the current buffer, then is held (in its overrun report, the one call a
// writer makes between taking a buffer and claiming room in it) while the reader replaces
// that buffer twice and empties it. Its record must still be written.
TEST(LogBufferReader, AWriterHeldAcrossTwoBufferSwapsStillGetsItsRecordWritten) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    std::vector<std::string> written;
    LogBuffer::Globals::options settings = without_thread(100, 100000);
    settings.output = [&](const devio::xlog_format::file_record& record) {
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(std::string(record.message));
    };
    settings.log = [&](std::uint32_t, const char*, const char* text) {
        if (std::strncmp(text, "xLog overrun detected", 21) != 0)
            return true;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return true;
    };
    LogBuffer::Globals globals(settings);
    const auto insert = [&globals](const char* message) {
        devio::log_record_in record;
        record.tag = "T";
        record.function = "f";
        record.message = message;
        record.message_length = std::strlen(message);
        return globals.insert(record);
    };
    ASSERT_TRUE(insert("first"));
    globals.count_overrun();
    std::thread late([&] { EXPECT_TRUE(insert("late")); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
    }

    // Two enlargements: the held writer's buffer is retired, emptied and, behind a newer
    // retired one, would be dropped.
    for (int round = 0; round < 2; ++round) {
        const LogBuffer* before = globals.current_buffer();
        const std::uint32_t fill = before->slot_count() * 4 / 5;
        for (std::uint32_t i = 0; i < fill; ++i)
            ASSERT_TRUE(insert("filler"));
        while (globals.output_from_oldest_buffer()) {
        }
        ASSERT_NE(globals.current_buffer(), before) << "round " << round;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    late.join();
    while (globals.output_from_oldest_buffer()) {
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(std::count(written.begin(), written.end(), "late"), 1);
    EXPECT_EQ(globals.pending(), 0u);
}

// A writer held inside a buffer (in its overrun report) while that buffer is replaced and
// emptied stores its record there only after the reader passed the buffer, and then its next
// record in the new buffer, all before the reader looks at the new one. The reader must still
// write the two in the writer's order.
TEST(LogBufferReader, ARecordStoredInAPassedOlderBufferIsWrittenBeforeTheWritersNextOne) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    bool writer_done = false;
    std::atomic<bool> armed{false};
    std::vector<std::string> written;
    LogBuffer::Globals::options settings = without_thread(100, 100000);
    settings.output = [&](const devio::xlog_format::file_record& record) {
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(std::string(record.message));
    };
    settings.log = [&](std::uint32_t, const char*, const char* text) {
        if (std::strncmp(text, "xLog overrun detected", 21) != 0)
            return true;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return true;
    };
    // The moment between the reader's look at the held writer's (empty) buffer and its look
    // at the newer one: the writer is let go and finishes both of its records.
    settings.passed_empty_buffer = [&] {
        if (!armed.exchange(false))
            return;
        std::unique_lock<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return writer_done; }));
    };
    LogBuffer::Globals globals(settings);
    const auto insert = [&globals](const char* message) {
        devio::log_record_in record;
        record.tag = "T";
        record.function = "f";
        record.message = message;
        record.message_length = std::strlen(message);
        return globals.insert(record);
    };
    ASSERT_TRUE(insert("first"));
    globals.count_overrun();
    std::thread writer([&] {
        EXPECT_TRUE(insert("w 0"));
        EXPECT_TRUE(insert("w 1"));
        std::lock_guard<std::mutex> lock(mutex);
        writer_done = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
    }
    const LogBuffer* before = globals.current_buffer();
    const std::uint32_t fill = before->slot_count() * 4 / 5;
    for (std::uint32_t i = 0; i < fill; ++i)
        ASSERT_TRUE(insert("filler"));
    while (globals.output_from_oldest_buffer()) {
    }
    ASSERT_NE(globals.current_buffer(), before);

    armed = true;
    while (globals.output_from_oldest_buffer()) {
    }
    writer.join();
    EXPECT_FALSE(armed.load()) << "the reader never passed the held writer's buffer";
    std::lock_guard<std::mutex> lock(mutex);
    const auto first = std::find(written.begin(), written.end(), "w 0");
    const auto second = std::find(written.begin(), written.end(), "w 1");
    ASSERT_NE(first, written.end());
    ASSERT_NE(second, written.end());
    EXPECT_LT(first - written.begin(), second - written.begin());
    EXPECT_EQ(globals.pending(), 0u);
}

// A clock that behaves like the real one and tells how many threads wait on it: the real
// clock's waits end only by time or notification, so a missing wake-up shows.
class counting_clock : public ombi::platform::clock {
public:
    time_point now() const override { return ombi::platform::real_clock().now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    time_point deadline, const std::function<bool()>& ready) override {
        ++m_waiters;
        const bool result = ombi::platform::real_clock().wait_until(lock, cv, deadline, ready);
        --m_waiters;
        return result;
    }
    void sleep_until(time_point deadline) override {
        ombi::platform::real_clock().sleep_until(deadline);
    }
    int waiters() const { return m_waiters.load(); }

private:
    std::atomic<int> m_waiters{0};
};

TEST(LogBufferThread, SwitchingFileOutputOnWakesAThreadWaitingWithoutIt) {
    counting_clock clock;
    LogBuffer::Globals::options settings;
    settings.clock = &clock;
    settings.startup_wait = 1ms;
    buffer_fixture buffer(settings, false);
    buffer.globals().set_output_to_file(false);
    ASSERT_TRUE(buffer.insert("kept in memory"));
    // The thread has started and now waits, without a time limit, for the next record.
    ASSERT_TRUE(eventually(
        [&] { return buffer.has_own_line("log thread starting") && clock.waiters() == 1; }));
    EXPECT_TRUE(buffer.written().empty());

    buffer.globals().set_output_to_file(true);
    ASSERT_TRUE(buffer.wait_written(1, 10s));
    EXPECT_EQ(buffer.written().front(), "-T- kept in memory");
}

TEST(LogBufferThread, ConcurrentWritersLoseNothingUnreported) {
    LogBuffer::Globals::options settings;
    settings.startup_wait = 1ms;
    buffer_fixture buffer(settings, false);
    constexpr int writers = 4;
    constexpr int per_writer = 20000;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < per_writer; ++i) {
                if (!buffer.insert("w" + std::to_string(w) + " " + std::to_string(i)))
                    ++refused;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    buffer.globals().shutdown();

    // Every stored record arrives once, intact, and in each writer's own order.
    std::vector<int> next(writers, 0);
    std::size_t records = 0;
    for (const std::string& line : buffer.written()) {
        int w = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "-T- w%d %d", &w, &i), 2) << line;
        ASSERT_GE(w, 0);
        ASSERT_LT(w, writers);
        ASSERT_GE(i, next[w]) << line;
        next[w] = i + 1;
        ++records;
    }
    EXPECT_EQ(records + static_cast<std::size_t>(refused.load()),
              std::size_t{writers * per_writer});
    EXPECT_EQ(buffer.globals().pending(), 0u);
}

} // namespace
