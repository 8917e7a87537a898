/*
 * Controls firmware update entry through features 0x00C0 to 0x00C3, one class for each. The first
 * only triggers the entry, while the other three read their settings with function 0 and write
 * them with function 1.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_00c0_dfu_control.h"

// The four DFU-control classes are one family: they share the guard and the failure rules.

namespace devio {

class Feature00c0DFUControl : public Feature,
                              public FeatureCreator<Feature00c0DFUControl>,
                              public IFeature00c0DFUControl {
public:
    Feature00c0DFUControl(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature00c0DFUControl() override;

    // The parameters are the guard alone. Function 0 is the write here, though it is the read in
    // the three sibling features.
    bool EnterDfu() override;

    // Only function 1 with at least two bytes decodes to a cookie: bytes 0x12 0x34 give 0x1234.
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

class Feature00c1DFUControl : public Feature,
                              public FeatureCreator<Feature00c1DFUControl>,
                              public IFeature00c1DFUControl {
public:
    Feature00c1DFUControl(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature00c1DFUControl() override;

    // The value is byte 1 of the answer. A shorter answer also gives 0, so a 0 does not prove that
    // the device sent one.
    bool GetDfuControl(std::int32_t* value) override;
    bool SetDfuControl(Byte b0, Byte b1, Byte b2, Byte b3) override;

    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

class Feature00c2DFUControl : public Feature,
                              public FeatureCreator<Feature00c2DFUControl>,
                              public IFeature00c2DFUControl {
public:
    Feature00c2DFUControl(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature00c2DFUControl() override;

    // The flag is bit 0 of byte 2, so 0x03 there reads as true and 0x02 as false. An answer below
    // three bytes has no flag.
    bool GetDfuControl(bool* flag) override;
    // Two zero bytes follow the settings, which puts the guard at bytes 4 to 6, as in the 0x00C1
    // write.
    bool SetDfuControl(Byte first, Byte second) override;

    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

class Feature00c3DFUControl : public Feature,
                              public FeatureCreator<Feature00c3DFUControl>,
                              public IFeature00c3DFUControl {
public:
    Feature00c3DFUControl(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature00c3DFUControl() override;

    // All outputs come from one answer of at least seven bytes; `further` stands for the three
    // bytes 4 to 6.
    bool GetDfuControl(bool* flag, Byte* first, Byte* second, Byte* third,
                       std::vector<Byte>* further) override;
    bool SetDfuControl(Byte first, Byte second) override;

    // Of the four classes only this one overrides the handler for device reports.
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
