/*
 * Keeps the last known firmware text and the hints for finding it again, shared between threads
 * under one mutex. Getters return copies, and the adopt and match methods compare and update under
 * a single lock, so no other thread can change the text in between.
 */
#include "devio/core/firmware_info.h"

namespace devio {

std::string FirmwareInfoState::text() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

bool FirmwareInfoState::empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text.empty();
}

void FirmwareInfoState::setText(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = std::move(text);
}

// Drops the hints as well, unlike matchOrForget, which forgets just the text.
void FirmwareInfoState::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
    m_hints = Hints{};
}

FirmwareInfoState::Hints FirmwareInfoState::hints() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hints;
}

void FirmwareInfoState::setIndexHint(std::uint32_t index, std::uint32_t version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hints.index = index;
    m_hints.version = version;
}

void FirmwareInfoState::setEntityHint(std::uint32_t entity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hints.entity = entity;
}

// The hints are replaced in any case, but a text already known wins; the result tells whether the
// given text was taken.
bool FirmwareInfoState::adoptFromFeature(const std::string& text, const Hints& hints) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hints = hints;
    if (!m_text.empty())
        return false;
    m_text = text;
    return true;
}

bool FirmwareInfoState::adoptFromFile(const std::string& fileText, std::string* known) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A conflicting text is kept and handed out through known, which is written in this case
    // alone.
    if (!m_text.empty() && m_text != fileText) {
        if (known)
            *known = m_text;
        return false;
    }
    m_text = fileText;
    return true;
}

// An unknown text counts as a match. On a difference the current text is not stored, so the state
// is empty until someone sets it again.
bool FirmwareInfoState::matchOrForget(const std::string& current, std::string* old) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_text.empty() || m_text == current)
        return true;
    if (old)
        *old = m_text;
    m_text.clear();
    return false;
}

std::string fwInfoForLog(const std::string& text) {
    // Type (one or two digits), prefix (3), version and build (4 each): 12 or 13 characters;
    // with the unit identifier 8 more.
    constexpr std::size_t unit_length = 8;
    // "0MPK12345678" followed by "89ABCDEF" has 20 characters and becomes "0MPK12345678********";
    // texts of 12 or 13 characters have no unit identifier and pass unchanged.
    if (text.size() < 12 + unit_length)
        return text;
    return text.substr(0, text.size() - unit_length) + std::string(unit_length, '*');
}

} // namespace devio
