/*
 * Covers the parts of the HID interface that need no device: the mapping from errno to system
 * error numbers, the choice and making of a backend, and the stop event. Choosing and making are
 * separate steps: choose_backend only weighs the environment and file values and says where the
 * answer came from, and make_backend then builds the kind it is given.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ombi/platform/hid.h"

namespace {

using namespace ombi::platform::hid;

TEST(HidSystemErrors, ErrnoBecomesTheNumberTheDeviceLibraryTests) {
    // Six errno values all come out as a device that is no longer connected, EIO and EPIPE among
    // them, so a caller has one number to test for a lost device. ENOMEM and ENOTTY have no closer
    // match and give the general failure.
    const struct {
        int errno_value;
        int system_error;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
        {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
        {EIO, ERROR_DEVICE_NOT_CONNECTED},
        {EPIPE, ERROR_DEVICE_NOT_CONNECTED},
        {ESHUTDOWN, ERROR_DEVICE_NOT_CONNECTED},
        {ECONNRESET, ERROR_DEVICE_NOT_CONNECTED},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EBUSY, ERROR_BUSY},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {ENOMEM, ERROR_GEN_FAILURE},
        {ENOTTY, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errno_value);
        EXPECT_EQ(system_error_from_errno(c.errno_value), c.system_error);
    }
}

TEST(HidBackendChoice, TheEnvironmentWinsThenTheFileThenTheSimulator) {
    const std::string file_hidraw = "hidraw";
    const std::string file_sim = "sim";
    const std::string file_bogus = "usb";
    // A null env or file means not set. An unknown name gives no kind and does not fall through to
    // the next source; the origin then tells which setting is wrong. Names are case-sensitive, so
    // "HIDRAW" is unknown.
    const struct {
        const char* name;
        const char* env;
        const std::string* file;
        std::optional<backend_kind> kind;
        std::string origin;
    } cases[] = {
        {"nothing set", nullptr, nullptr, backend_kind::sim, "default"},
        {"file only", nullptr, &file_hidraw, backend_kind::hidraw,
         "deployment file key hardware.hid_backend"},
        {"environment over the file", "sim", &file_hidraw, backend_kind::sim, "OMBI_HID_BACKEND"},
        {"environment only", "hidraw", nullptr, backend_kind::hidraw, "OMBI_HID_BACKEND"},
        {"an empty environment value counts as unset", "", &file_sim, backend_kind::sim,
         "deployment file key hardware.hid_backend"},
        {"unknown name in the environment", "HIDRAW", nullptr, std::nullopt, "OMBI_HID_BACKEND"},
        {"unknown name in the file", nullptr, &file_bogus, std::nullopt,
         "deployment file key hardware.hid_backend"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const backend_choice choice = choose_backend(c.env, c.file);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.origin, c.origin);
    }
}

TEST(HidBackendChoice, EachKindIsMadeUnderItsName) {
    for (backend_kind kind : {backend_kind::sim, backend_kind::hidraw}) {
        SCOPED_TRACE(std::string(backend_kind_name(kind)));
        // The name must parse back to the same kind, so the names that are printed are also the
        // ones a setting accepts.
        EXPECT_EQ(parse_backend_kind(backend_kind_name(kind)), kind);
        auto made = make_backend(kind);
        // A build without libudev still knows the hidraw kind and its name, but making it gives
        // null, which callers have to check for.
        if (kind == backend_kind::hidraw && !hidraw_available()) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->name(), backend_kind_name(kind));
    }
}

TEST(HidStopEvent, StaysSetUntilReset) {
    stop_event stop;
    EXPECT_FALSE(stop.is_set());
    stop.set();
    stop.set();
    EXPECT_TRUE(stop.is_set());
    EXPECT_TRUE(stop.is_set()) << "looking does not clear it";
    stop.reset();
    EXPECT_FALSE(stop.is_set()) << "one reset clears however many sets";
    // Resetting an event that is not set must return and leave it clear.
    stop.reset();
    EXPECT_FALSE(stop.is_set());
}

} // namespace
