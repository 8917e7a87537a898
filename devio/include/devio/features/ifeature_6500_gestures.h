#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x6500, the older gestures: fixed 16-bit gesture ids switched on and off, and taps,
// scrolls, swipes, zooms and rotations reported as a chain of records. Synchronous only; the
// destructor comes last, after the operations.
class IIFeature6500Gestures {
public:
    class Report {
    public:
        // The record's 16-bit gesture id.
        enum GestureId : std::int32_t {};
        // The record's event type, 0 to 15: 1 starts a gesture, 2 continues it, 3 carries no
        // values.
        enum EventType : std::int32_t {};
        enum Direction : std::int32_t { None = 0, Up = 1, Down = 2, Left = 3, Right = 4 };

        virtual void OnGestureScrollEvent(GestureId id, EventType type, std::int32_t value1,
                                          std::int32_t value2, std::int32_t value3) {}
        virtual void OnGestureZoomEvent(GestureId id, EventType type, std::int32_t value1,
                                        std::int32_t value2, std::int32_t start,
                                        std::int32_t total) {}
        virtual void OnGestureTapEvent(GestureId id, EventType type) {}
        virtual void OnGestureSwipeEvent(GestureId id, EventType type, std::int32_t dx,
                                         std::int32_t dy, std::int32_t value3,
                                         Direction direction) {}
        virtual void OnGestureRotateEvent(GestureId id, EventType type, std::int32_t value1,
                                          std::int32_t value2, std::int32_t start,
                                          std::int32_t total) {}
        virtual ~Report() = default;
    };

    // Required outputs: a null one makes the call return false at once, sending nothing.
    [[nodiscard]] virtual bool GetGestureCount(int* count) = 0;
    // The index goes out as one byte: one outside 0..255 is refused (Vxl20InvalidArgument).
    [[nodiscard]] virtual bool GetGestureIDInfo(int index, int* gestureId, int* taskId,
                                                int* flags) = 0;
    // `enabled` may be null.
    [[nodiscard]] virtual bool IsEnabled(std::uint16_t gestureId, std::int16_t* enabled) = 0;
    [[nodiscard]] virtual bool Enable(std::uint16_t gestureId, int enable) = 0;
    // The answer's bytes from offset 4 on replace the contents of `data` (required).
    [[nodiscard]] virtual bool ReadGestureData(std::uint16_t a, std::uint16_t b,
                                               std::vector<Byte>* data) = 0;
    // Do nothing and return true.
    virtual bool ReservedA() = 0;
    virtual bool ReservedB() = 0;
    // Hands the payload to the report parser, as if the device had sent it.
    virtual void ParseReport(int event, const std::vector<Byte>& payload) = 0;
    virtual ~IIFeature6500Gestures() = default;
};

class IFeature6500Gestures : public IIFeature6500Gestures,
                             public Producer<IIFeature6500Gestures::Report> {
public:
    ~IFeature6500Gestures() override = default;
};

} // namespace devio
