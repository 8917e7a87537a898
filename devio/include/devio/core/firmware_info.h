#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// What a device object knows of the firmware its learned data belongs to: the firmware
// information text (the key of its cache file and the reference of the firmware check), the
// hints that speed up reading it again, and whether the next command must check it first.
//
// The text ends in the unit identifier, which names one unit: log it in full only at debug
// level and use fwInfoForLog everywhere else.

namespace devio {

class FirmwareInfoState {
public:
    // The need-check flag may be one that others set too (the device's own).
    explicit FirmwareInfoState(std::atomic<bool>* needCheck = nullptr)
        : m_need_check(needCheck ? needCheck : &m_own_need_check) {}
    FirmwareInfoState(const FirmwareInfoState&) = delete;
    FirmwareInfoState& operator=(const FirmwareInfoState&) = delete;

    struct Hints {
        // Feature index of 0x0003 (0: not known), its version, the entity last found active.
        std::uint32_t index = 0;
        std::uint32_t version = 0;
        std::uint32_t entity = 0;
    };

    std::string text() const;
    bool empty() const;
    void setText(std::string text);
    // Forgets the text and the hints.
    void clear();

    Hints hints() const;
    void setIndexHint(std::uint32_t index, std::uint32_t version);
    void setEntityHint(std::uint32_t entity);

    // What discovery read through the feature: the hints always; the text only when none is
    // known. True when the text was taken; false when a known text was kept (it must then be
    // checked against the device).
    bool adoptFromFeature(const std::string& text, const Hints& hints);

    // What a cache file says: taken when no text is known or it is the same; false, leaving
    // the state alone and the known text in `known`, when it is another firmware's.
    bool adoptFromFile(const std::string& fileText, std::string* known);

    // The firmware check's comparison with what the device reports now: true when it is the
    // known text (or none is known any more); otherwise the known text is forgotten, handed
    // back in `old`, and false is returned.
    bool matchOrForget(const std::string& current, std::string* old);

    bool needCheck() const { return m_need_check->load(); }
    void setNeedCheck(bool need) { m_need_check->exchange(need); }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    Hints m_hints;
    std::atomic<bool> m_own_need_check{false};
    std::atomic<bool>* m_need_check;
};

// The text with its unit identifier (the last eight characters of a text that has one)
// masked, for log lines above debug level.
std::string fwInfoForLog(const std::string& text);

} // namespace devio
