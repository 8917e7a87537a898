/*
 * Reads surface tuning info, sets a tuning and runs five commands that take no arguments. Reports
 * enter through onFeatureReport.
 */
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2240_surface_tuning.h"

namespace devio {

class Feature2240SurfaceTuning : public Feature,
                                 public FeatureCreator<Feature2240SurfaceTuning>,
                                 public IFeature2240SurfaceTuning {
public:
    Feature2240SurfaceTuning(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature2240SurfaceTuning() override;

    bool GetSurfaceTuningInfo(std::array<Byte, 9>* info) override;
    // The array type fixes the length at three bytes, and the nine-byte info array cannot be
    // passed in its place.
    bool SetSurfaceTuning(const std::array<Byte, 3>* tuning) override;
    bool RunCommand2() override;
    bool RunCommand3() override;
    bool RunCommand4() override;
    bool RunCommand5() override;
    bool RunCommand6() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // The function number is the only argument, so a command that needs data cannot go through
    // here.
    bool run_command(Byte function);
};

} // namespace devio
