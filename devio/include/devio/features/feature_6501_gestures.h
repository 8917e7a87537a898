#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/gestures_6501_codec.h"
#include "devio/features/ifeature_6501_gestures.h"

namespace devio {

// The tables are shared by request threads, which read the descriptor and groups, and the
// delivery thread, whose parser decodes gesture reports with them: one mutex guards them all.
// It is never held across a device request nor while subscribers hear an event.
class Feature6501Gestures : public Feature,
                            public FeatureCreator<Feature6501Gestures>,
                            public IFeature6501Gestures {
public:
    // The state behind one group handle.
    struct SettingsGroup {
        std::map<std::int32_t, bool> enabled;
        std::set<std::int32_t> enable_dirty;
        std::map<std::int32_t, bool> diverted;
        std::set<std::int32_t> divert_prepare;
        std::set<std::int32_t> divert_dirty;
        std::map<std::int32_t, std::vector<Byte>> spec_cache;
        std::map<std::int32_t, std::vector<Byte>> default_cache;
        std::map<std::int32_t, std::vector<Byte>> param_values;
        std::set<std::int32_t> param_dirty;
    };

    Feature6501Gestures(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);

    bool GetRawDescriptor(unsigned index, int* value) override;
    bool GetGestureInfo(unsigned index, GestureInfo* info) override;
    bool IsEnabled(int index, bool* enabled, int group) override;
    bool Enable(int index, bool enable, int group) override;
    bool IsDiverted(int index, bool* diverted, int group) override;
    bool Divert(int index, bool divert, int group) override;
    bool GetSpec(int index, std::vector<Byte>* value, int group) override;
    bool ParamDefault(int index, std::vector<Byte>* value, int group) override;
    bool GetParam(int index, std::vector<Byte>* value, int group) override;
    bool SetParam(int index, std::vector<Byte> value, int group) override;
    std::int32_t CreateGroup() override;
    bool LoadEnabled(int group, std::vector<unsigned> indexes) override;
    bool LoadDiverted(int group, std::vector<unsigned> indexes) override;
    bool LoadParams(int group, std::vector<unsigned> indexes) override;
    bool LoadParamDefaults(int group, std::vector<unsigned> indexes) override;
    bool ReloadParams(int group, std::vector<unsigned> indexes) override;
    bool CommitGroup(int group) override;
    ~Feature6501Gestures() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;

private:
    enum class BitTable { Enable, Divert };

    bool read_descriptor(int gi);
    bool EnableNow(int index, bool enable);
    bool DivertNow(int index, bool divert);
    bool SetParamNow(int index, const std::vector<Byte>& value);
    bool prepare_divert(int index, int group);
    void SendReport(std::uint32_t eventType, std::vector<Byte> data);
    // Whether the group is open; sets InvalidGroupHandle when not. Under the lock.
    bool check_group_locked(int group);
    bool check_group(int group);
    // IsEnabled and IsDiverted: the bit of the gesture in its bitmap, read or from the group.
    bool read_bit(BitTable table, int index, bool* value, int group);
    bool write_bit(BitTable table, int index, bool on);
    // GetSpec, ParamDefault and GetParam.
    enum class BlockKind { Spec, Default, Param };
    bool read_block(BlockKind kind, int index, std::vector<Byte>* value, int group);
    bool load_all(int group, const std::vector<unsigned>& indexes,
                  bool (Feature6501Gestures::*each)(int, int));
    bool load_enabled_one(int index, int group);
    bool load_diverted_one(int index, int group);
    bool load_param_one(int index, int group);
    bool load_default_one(int index, int group);

    std::mutex m_mutex;
    std::int32_t last_group = 0;
    std::map<std::int32_t, SettingsGroup> groups;
    gestures_6501::Descriptor m_descriptor;
    std::uint32_t dvi_width = 0;
    bool dvi_width_loaded = false;
};

} // namespace devio
