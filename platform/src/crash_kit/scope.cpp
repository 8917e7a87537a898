/*
 * Keeps breadcrumbs and a JSON text in one fixed-size block that can still be read when a write
 * was cut short. Breadcrumbs go round a ring of slots, and the text alternates between two areas.
 * Each slot and area carries a sequence number, odd during a write and even once whole, and the
 * reader passes over odd or zero ones. Formatting comes first, as the writers rely on the limit
 * and indexes it sets.
 */
#include "internal.h"

#include <algorithm>
#include <cstring>

namespace ombi::platform::crash_kit::detail {

namespace {

constexpr char k_scope_magic[8] = {'O', 'M', 'B', 'I', 'S', 'C', 'O', 'P'};

// Cuts the text at the capacity, in bytes, and writes no terminator: the returned length alone
// tells where the text ends.
std::uint32_t copy_field(char* target, std::size_t capacity, const std::string& text) {
    const std::size_t length = std::min(text.size(), capacity);
    std::memcpy(target, text.data(), length);
    return static_cast<std::uint32_t>(length);
}

std::uint64_t load(const std::uint64_t& value) {
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}
void store(std::uint64_t& target, std::uint64_t value) {
    __atomic_store_n(&target, value, __ATOMIC_RELEASE);
}

} // namespace

void scope_format(scope_layout& scope, std::uint32_t max_breadcrumbs) {
    std::memcpy(scope.magic, k_scope_magic, sizeof(scope.magic));
    scope.version = scope_version;
    scope.size = sizeof(scope_layout);
    // At least 1, because the breadcrumb writer takes a remainder by it.
    scope.max_breadcrumbs = std::clamp<std::uint32_t>(
        max_breadcrumbs, 1, static_cast<std::uint32_t>(max_breadcrumbs_limit));
    // The sequences are not reset here; slots and areas count as empty only if the memory arrives
    // with them at zero.
    scope.current_text = 0;
    scope.next_breadcrumb = 0;
}

void scope_write_breadcrumb(scope_layout& scope, const breadcrumb& crumb) {
    scope_write_breadcrumb(scope, crumb, crumb.timestamp);
}

// With a limit of 3, crumb 4 replaces crumb 1 in slot 1, and the slot's sequence becomes 9, then
// 10.
void scope_write_breadcrumb(scope_layout& scope, const breadcrumb& crumb, double timestamp) {
    const std::uint64_t number = scope.next_breadcrumb++;
    scope_crumb& slot = scope.crumbs[number % scope.max_breadcrumbs];
    store(slot.sequence, 2 * number + 1);
    // Keeps the odd mark ahead of the field writes; the release store alone would let them move in
    // front of it.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    slot.timestamp = timestamp;
    slot.type_length = copy_field(slot.type, crumb_type_size, crumb.type);
    slot.level_length = copy_field(slot.level, crumb_level_size, crumb.level);
    slot.category_length = copy_field(slot.category, crumb_category_size, crumb.category);
    slot.message_length = copy_field(slot.message, crumb_message_size, crumb.message);
    store(slot.sequence, 2 * number + 2);
}

bool scope_write_text(scope_layout& scope, const std::string& text) {
    if (text.size() > scope_text_size)
        return false;
    // The area not in use is written, so a write cut short leaves the current text whole. Calls
    // must not overlap, since the sequence is loaded and stored in separate steps.
    const std::uint32_t next = scope.current_text == 0 ? 1 : 0;
    scope_text& area = scope.texts[next];
    const std::uint64_t sequence = load(area.sequence);
    // Setting the low bit first also covers an area left torn: 4 goes to 7 and 8, a torn 3 to 5
    // and 6.
    store(area.sequence, (sequence | 1) + 2); // odd: being written
    __atomic_thread_fence(__ATOMIC_RELEASE);
    std::memcpy(area.text, text.data(), text.size());
    area.length = static_cast<std::uint32_t>(text.size());
    store(area.sequence, (sequence | 1) + 3); // even: whole
    __atomic_store_n(&scope.current_text, next, __ATOMIC_RELEASE);
    return true;
}

std::optional<scope_snapshot> read_scope(const std::uint8_t* data, std::size_t size,
                                         std::string* why) {
    auto refuse = [why](const char* text) {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (data == nullptr || size != sizeof(scope_layout))
        return refuse("the scope file has the wrong size");
    // A copy: the mapping may change under the reader, and a copy is checked once.
    std::vector<std::uint8_t> copy(data, data + size);
    const auto& scope = *reinterpret_cast<const scope_layout*>(copy.data());
    if (std::memcmp(scope.magic, k_scope_magic, sizeof(k_scope_magic)) != 0)
        return refuse("the scope file has no scope mark");
    if (scope.version != scope_version || scope.size != sizeof(scope_layout))
        return refuse("the scope file is of another version");
    if (scope.max_breadcrumbs == 0 || scope.max_breadcrumbs > max_breadcrumbs_limit)
        return refuse("the scope file's breadcrumb limit is out of range");

    scope_snapshot out;
    std::vector<std::pair<std::uint64_t, breadcrumb>> found;
    for (std::size_t i = 0; i < scope.max_breadcrumbs; ++i) {
        const scope_crumb& slot = scope.crumbs[i];
        const std::uint64_t sequence = slot.sequence;
        if (sequence == 0 || (sequence & 1) != 0)
            continue; // empty, or torn by the crash
        // Undoes the writer's numbering: sequence 10 gives number 4, which under a limit of 3 fits
        // slot 1 alone. A slot that does not fit is skipped without refusing the rest.
        const std::uint64_t number = sequence / 2 - 1;
        if (number % scope.max_breadcrumbs != i || number >= scope.next_breadcrumb)
            continue;
        if (slot.type_length > crumb_type_size || slot.level_length > crumb_level_size ||
            slot.category_length > crumb_category_size || slot.message_length > crumb_message_size)
            continue;
        breadcrumb crumb;
        crumb.timestamp = slot.timestamp;
        crumb.type.assign(slot.type, slot.type_length);
        crumb.level.assign(slot.level, slot.level_length);
        crumb.category.assign(slot.category, slot.category_length);
        crumb.message.assign(slot.message, slot.message_length);
        found.emplace_back(number, std::move(crumb));
    }
    // After five crumbs under a limit of 3 the slots hold 3, 4 and 2; sorting puts the oldest
    // first.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : found)
        out.breadcrumbs.push_back(std::move(entry.second));

    // A torn or unparsable text costs only the scope: the parser is told not to throw, and the
    // breadcrumbs are still returned.
    if (scope.current_text <= 1) {
        const scope_text& area = scope.texts[scope.current_text];
        if ((area.sequence & 1) == 0 && area.sequence != 0 && area.length <= scope_text_size) {
            auto parsed = nlohmann::json::parse(area.text, area.text + area.length, nullptr, false);
            if (parsed.is_object())
                out.scope = std::move(parsed);
        }
    }
    return out;
}

} // namespace ombi::platform::crash_kit::detail
