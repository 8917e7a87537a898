// ombi/util/platform.h and file_io.h declare ombi::util::platform; the util headers that use the
// platform layer's clock and kit must mean ::ombi::platform whatever was included before them.
#include <ombi/util/file_io.h>
#include <ombi/util/platform.h>

#include <ombi/util/background.h>
#include <ombi/util/dp_queue.h>
#include <ombi/util/generic_timer.h>
#include <ombi/util/rw_lockable.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(UtilHeaderOrder, HeadersAfterUtilPlatformNameThePlatformLayer) {
    static_assert(std::is_same_v<decltype(&ombi::util::create_background_queue),
                                 void (*)(ombi::platform::clock&)>);
    SUCCEED();
}

} // namespace
