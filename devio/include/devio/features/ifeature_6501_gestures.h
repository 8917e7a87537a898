#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x6501, the self-describing gestures: a descriptor of 16-bit fields, read in chunks
// of eight as far as a caller needs it, tells which gestures exist, which can be enabled or
// diverted, and which specs and parameters belong to them; settings groups stage changes and
// cache reads until they are committed. Diverted gestures arrive as bit-packed items of an
// event report, decoded with the widths the device publishes. Synchronous only (a bool and the
// thread's last error); the destructor comes last, after the operations.
class IIFeature6501Gestures {
public:
    enum GestureId : std::uint32_t {};
    enum EventType : std::uint32_t {};

    class GestureReport {
    public:
        virtual void OnGesture(std::uint32_t gestureIndex, GestureId id, EventType type) {}
        virtual void OnGestureTriggerXY(std::uint32_t gestureIndex, GestureId id, EventType type,
                                        std::int32_t x, std::int32_t y) {}
        virtual void OnGestureDxDy(std::uint32_t gestureIndex, GestureId id, EventType type,
                                   std::int32_t count, std::int32_t v1, std::int32_t v2,
                                   std::int32_t v3, std::int32_t v4) {}
        virtual void OnGestureFingerStart(std::uint32_t gestureIndex, GestureId id, EventType type,
                                          std::int32_t v0, std::int32_t v1, std::int32_t v2,
                                          std::int32_t v3) {}
        virtual void OnGestureFingerProgress(std::uint32_t gestureIndex, GestureId id,
                                             EventType type, std::int32_t count, std::int32_t v0,
                                             std::int32_t v1, std::int32_t v2, std::int32_t v3) {}
        virtual void OnGestureUnknown(std::uint32_t gestureIndex, GestureId id, EventType type,
                                      const std::vector<Byte>& data) {}
        // Another program's writes, as the device answered them.
        virtual void OnGestureEnabled(std::uint32_t swid, std::uint32_t gestureIndex,
                                      bool enabled) {}
        virtual void OnGestureDiverted(std::uint32_t swid, std::uint32_t gestureIndex,
                                       bool diverted) {}
        virtual void OnParamChange(std::uint32_t swid, std::uint32_t paramIndex,
                                   const std::vector<Byte>& value) {}
        virtual ~GestureReport() = default;
    };

    struct SpecRef {
        std::uint32_t spec_id = 0;
        std::uint32_t size = 0;
        std::uint32_t spec_index = 0;
    };
    struct ParamRef {
        std::uint32_t param_id = 0;
        std::uint32_t size = 0;
        std::uint32_t param_index = 0;
        bool from_3x = false;
    };
    struct ExtraItem {
        bool from_7x = false;
        bool from_6x = false;
        std::uint32_t value = 0;
    };
    // One gesture of the descriptor (also the record under construction and a scope record).
    struct GestureInfo {
        std::uint32_t prefix = 0;
        std::uint32_t prefix2 = 0;
        std::uint32_t gesture_id = 0;
        bool can_enable = false;
        bool can_divert = false;
        bool flag10 = false;
        bool flag11 = false;
        bool flag12 = false;
        bool flag13 = false;
        std::vector<SpecRef> specs;
        std::vector<ParamRef> params;
        std::vector<ExtraItem> extras;
        std::uint32_t decode_type = 0;
        std::uint32_t enable_bit = 0;
        std::uint32_t divert_bit = 0;
        std::vector<Byte> value_widths;
        bool specs_loaded = false;
        std::uint32_t count_field = 0;
    };

    // A group of 0 uses no group; any other must be an open handle of CreateGroup.
    [[nodiscard]] virtual bool GetRawDescriptor(unsigned index, int* value) = 0;
    [[nodiscard]] virtual bool GetGestureInfo(unsigned index, GestureInfo* info) = 0;
    [[nodiscard]] virtual bool IsEnabled(int index, bool* enabled, int group) = 0;
    [[nodiscard]] virtual bool Enable(int index, bool enable, int group) = 0;
    [[nodiscard]] virtual bool IsDiverted(int index, bool* diverted, int group) = 0;
    [[nodiscard]] virtual bool Divert(int index, bool divert, int group) = 0;
    [[nodiscard]] virtual bool GetSpec(int index, std::vector<Byte>* value, int group) = 0;
    [[nodiscard]] virtual bool ParamDefault(int index, std::vector<Byte>* value, int group) = 0;
    [[nodiscard]] virtual bool GetParam(int index, std::vector<Byte>* value, int group) = 0;
    [[nodiscard]] virtual bool SetParam(int index, std::vector<Byte> value, int group) = 0;
    virtual std::int32_t CreateGroup() = 0;
    [[nodiscard]] virtual bool LoadEnabled(int group, std::vector<unsigned> indexes) = 0;
    [[nodiscard]] virtual bool LoadDiverted(int group, std::vector<unsigned> indexes) = 0;
    [[nodiscard]] virtual bool LoadParams(int group, std::vector<unsigned> indexes) = 0;
    [[nodiscard]] virtual bool LoadParamDefaults(int group, std::vector<unsigned> indexes) = 0;
    [[nodiscard]] virtual bool ReloadParams(int group, std::vector<unsigned> indexes) = 0;
    [[nodiscard]] virtual bool CommitGroup(int group) = 0;
    virtual ~IIFeature6501Gestures() = default;
};

class IFeature6501Gestures : public IIFeature6501Gestures,
                             public Producer<IIFeature6501Gestures::GestureReport> {
public:
    ~IFeature6501Gestures() override = default;
};

} // namespace devio
