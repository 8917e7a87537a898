// Input reports of a device, as they come off the wire, through report dispatch. The first
// byte sets the scene (protocol, manager active, a device behind a receiver with the repeat
// workaround on, whether features sit at the low indexes); then each report is a length byte
// followed by that many bytes. Every report, however short or long, must be classified into
// one of the four kinds, and a feature must only ever get a payload of a padded report.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <devio/core/report_dispatch.h>
#include <devio/core/request_engine.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace {

class sink : public devio::IFeatureReportSink {
public:
    void processFeatureReport(int function, std::vector<devio::Byte> params) override {
        check(static_cast<unsigned>(function), params);
    }
    void processUnexpectedResponse(unsigned function, unsigned swid,
                                   std::vector<devio::Byte> params) override {
        OMBI_FUZZ_CHECK(swid <= 0x0F, "software id beyond 4 bits: " + std::to_string(swid));
        check(function, params);
    }

private:
    static void check(unsigned function, const std::vector<devio::Byte>& params) {
        OMBI_FUZZ_CHECK(function <= 0x0F, "function beyond 4 bits: " + std::to_string(function));
        // Reports are padded to 20 bytes before a feature sees them.
        OMBI_FUZZ_CHECK(params.size() >= 16, "short payload: " + std::to_string(params.size()));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t scene = data[0];
    devio::RequestEngine::Context engine_context;
    engine_context.swid = 1 + (scene >> 4) % 15;
    engine_context.protocol = static_cast<devio::ProtocolType>(scene & 0x03);
    auto engine = devio::RequestEngine::create(engine_context);

    auto feature = std::make_shared<sink>();
    const bool features = (scene & 0x08) != 0;
    devio::ReportDispatch::Context context;
    context.engine = engine;
    context.feature_at = [&](devio::Byte index) -> std::shared_ptr<devio::IFeatureReportSink> {
        return features && index < 8 ? feature : nullptr;
    };
    context.varrow_brb = [] { return true; };
    context.connection_type =
        (scene & 0x04) != 0 ? devio::BusTypeReceiverSlot : devio::BusTypeUsbHid;
    devio::ReportDispatch dispatch(context);
    dispatch.set_active((scene & 0x80) == 0);

    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        const std::vector<devio::Byte> report(data + at, data + at + take);
        at += take;
        const int kind = dispatch.dispatch(report);
        OMBI_FUZZ_CHECK(kind >= devio::IIDevice::OtherDevice &&
                            kind <= devio::IIDevice::Notification,
                        "report kind out of range: " + std::to_string(kind));
    }
    return 0;
}
