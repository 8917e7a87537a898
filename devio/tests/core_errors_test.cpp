/*
 * Checks the error layer of the runtime against literal numbers and texts. One table of codes
 * drives the name lookup, the stream output and the exception class built for each nonzero code;
 * parameterised cases then cover nested causes and the mapping of device error bytes. Exceptions
 * from exception_for_error pass through rethrow, which turns them into a class name, a message and
 * a copied record, so tests can compare them without naming a C++ type for each. Device reports
 * take the longer path: bytes become a record, and the record becomes an exception. The last-error
 * test sets that record itself before it reads it.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "devio/runtime/error_code.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/last_error.h"

namespace {

using devio::DevioException;
using devio::ErrorCode;
using devio::ErrorInfo;

// The number is a plain int written out apart from the enum, so renumbering an enumerator makes a
// row fail instead of moving the expectation along with it.
struct code_row {
    int number;
    const char* name;
};

// The published code table: numbers and names are what other programs and logs see.
const code_row k_codes[] = {
    {0, "Success"},
    {1, "Failure"},
    {2, "CommandResponseTooShort"},
    {3, "CouldNotOpenDevice"},
    {4, "NoResponse"},
    {5, "NotConnected"},
    {6, "CannotOpenHandleToDevice"},
    {7, "InvalidDeviceHandle"},
    {8, "Vxl10Success"},
    {9, "Vxl10InvalidSubid"},
    {10, "Vxl10InvalidAddress"},
    {11, "Vxl10InvalidValue"},
    {12, "Vxl10ConnectFail"},
    {13, "Vxl10TooManyDevices"},
    {14, "Vxl10AlreadyExists"},
    {15, "Vxl10Busy"},
    {16, "Vxl10UnknownDevice"},
    {17, "Vxl10ResourceError"},
    {18, "Vxl10RequestUnavailable"},
    {19, "Vxl10InvalidParamValue"},
    {20, "Vxl10WrongPinCode"},
    {21, "Vxl10UnknownError"},
    {22, "NotVxl20"},
    {23, "PingDidNotMatch"},
    {24, "NoFeatureSetFeature"},
    {25, "WriteExceedsCollectionSize"},
    {26, "CannotPerformBlockingWriteOnReadThread"},
    {27, "CannotPerformWriteWithoutReadThreadRunning"},
    {28, "DeviceRemoved"},
    {29, "NameTruncated"},
    {30, "FeatureNotPresent"},
    {31, "DynamicLinkError"},
    {32, "DevicePathEmpty"},
    {33, "FailedToOpenDevice"},
    {34, "CannotGetHidAttributes"},
    {35, "CannotGetPreparsedData"},
    {36, "CannotGetHidCaps"},
    {37, "NonVendorUsagePage"},
    {38, "NotVexilUsageCode"},
    {39, "WriteTimeout"},
    {40, "WriteError"},
    {41, "FailedToCreateWindow"},
    {42, "Win32PnPFailure"},
    {43, "WrongType"},
    {44, "Vxl20NoError"},
    {45, "Vxl20Unknown"},
    {46, "Vxl20InvalidArgument"},
    {47, "Vxl20OutOfRange"},
    {48, "Vxl20HwError"},
    {49, "Vxl20NotAllowed"},
    {50, "Vxl20InvalidFeatureIndex"},
    {51, "Vxl20InvalidFunctionId"},
    {52, "Vxl20Busy"},
    {53, "Vxl20Unsupported"},
    {54, "Vxl20UnknownError"},
    {55, "Abandoned"},
    {56, "CommandResponseInvalid"},
    {57, "NoMoreItems"},
    {58, "NoCapability"},
    {59, "WrongSize"},
    {60, "InvalidGroupHandle"},
    {61, "SpuriousWriteError"},
    {62, "UnexpectedException"},
    {63, "FailedToRegisterDeviceNotification"},
    {64, "IgnoringBluetoothDevice"},
    {65, "VarrowFakeArrivalMismatch"},
    {66, "DataAlreadyInUse"},
    {67, "FwVersionChanged"},
    {68, "SwidConflict"},
    {69, "CannotGetHidLinkCollectionNodes"},
    {70, "NotOmbriskVendorId"},
    {71, "WriteTooShort"},
    {72, "ShuttingDown"},
    {73, "NoBluetoothRadio"},
    {74, "CannotGetBluetoothDeviceInfo"},
    {75, "FileHandleClosed"},
    {76, "InvalidConfigItem"},
    {77, "VarrowMaxRetryAttempts"},
    {78, "NotActive"},
    {79, "RequestCancelled"},
    {80, "InternalTooEarly"},
    {81, "NullRequest"},
    {82, "RequestAlreadyContinued"},
    {83, "CaptureExpired"},
    {84, "CookieMismatch"},
    {85, "NotConfigured"},
    {86, "NoRunLoopDelivery"},
    {87, "UnexpectedResponse"},
    {88, "Exception"},
    {89, "JobQueueStopped"},
    {90, "BrokenPromise"},
    {91, "InvalidExecutor"},
    {92, "BrenppNoError"},
    {93, "BrenppInvalidFeature"},
    {94, "BrenppInvalidFunctionId"},
    {95, "BrenppInvalidSize"},
    {96, "BrenppInvalidSwid"},
    {97, "BrenppInvalidParam"},
    {98, "BrenppTimeout"},
    {99, "BrenppLowResource"},
    {100, "BrenppNotConnected"},
    {101, "BrenppBusy"},
    {102, "BrenppNotAvailable"},
    {103, "BrenppFailed"},
    {104, "BrenppMalformed"},
    {105, "BrenppNotAuthorized"},
    {106, "BrenppUnknownError"},
};

// Gives the dynamic class of e: std::exception is polymorphic, so typeid on the reference sees the
// derived type. The text is the qualified name, such as devio::DevioExceptionWriteError.
std::string demangled_type(const std::exception& e) {
    int status = 0;
    // With a null output buffer the demangler allocates its result with malloc, so the pointer
    // needs free as its deleter, not delete.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    // A nonzero status comes with a null pointer, which must not reach the std::string; the
    // mangled name stands in. On success the string is copied before name releases the buffer.
    return status == 0 ? name.get() : typeid(e).name();
}

// What exception_for_error produced: its class, message and record.
struct thrown {
    std::string type;
    // Owned text, because what() points into the exception object, which may be gone once the last
    // exception_ptr to it is.
    std::string what;
    ErrorInfo info;
};

// The pointer must not be null, as rethrowing a null one is undefined. An exception that doesn't
// derive from DevioException leaves this function and fails the calling test.
thrown rethrow(const std::exception_ptr& error) {
    try {
        // This call never returns normally, which is why no return statement is needed after the
        // handler.
        std::rethrow_exception(error);
    } catch (const DevioException& e) {
        // Catching by reference matters here: a copy would be sliced to DevioException and each
        // type would read the same.
        return {demangled_type(e), e.what(), e.info()};
    }
}

// Checks both directions: the count catches a code added without a row, and the loop catches one
// renamed or moved. Codes 0 to 106 make 107 rows.
TEST(ErrorCodeTable, EveryCodeHasItsPublishedNumberAndName) {
    ASSERT_EQ(std::size(k_codes), static_cast<std::size_t>(devio::error_code_count));
    for (const code_row& row : k_codes) {
        SCOPED_TRACE(row.name);
        const auto code = static_cast<ErrorCode>(row.number);
        EXPECT_STREQ(devio::error_code_name(code), row.name);
        std::ostringstream printed;
        // Streaming must give the name and not the number: code 28 prints DeviceRemoved.
        printed << code;
        EXPECT_EQ(printed.str(), row.name);
    }
    // The loop reaches codes only by casting numbers, so these two lines tie actual enumerators to
    // their values, one inside the range and one at its end.
    EXPECT_EQ(ErrorCode::DeviceRemoved, 28);
    EXPECT_EQ(ErrorCode::BrenppUnknownError, 106);
}

TEST(ErrorCodeTable, ValuesOutsideTheTableAreUnknown) {
    // -1 and 107 are the direct neighbours of the valid range 0 to 106; the other two lie far
    // beyond it, where indexing a table without a range check would leave its bounds.
    for (int value : {-1, 107, 200, 1 << 30}) {
        SCOPED_TRACE(value);
        EXPECT_STREQ(devio::error_code_name(static_cast<ErrorCode>(value)), "Unknown");
    }
}

TEST(ErrorFamily, EachNonzeroCodeHasItsOwnClass) {
    for (const code_row& row : k_codes) {
        // Success has no class of its own; the first Records case below expects the plain base
        // class for it.
        if (row.number == 0)
            continue;
        SCOPED_TRACE(row.name);
        const thrown made = rethrow(devio::exception_for_error(
            ErrorInfo(static_cast<ErrorCode>(row.number), "detail text", 7)));
        // Row 39, for example, must give the class devio::DevioExceptionWriteTimeout and the
        // message "DevioExceptionWriteTimeout, detail text, sys 7".
        EXPECT_EQ(made.type, std::string("devio::DevioException") + row.name);
        EXPECT_EQ(made.what, std::string("DevioException") + row.name + ", detail text, sys 7");
        EXPECT_EQ(made.info.code(), row.number);
        EXPECT_STREQ(made.info.detail(), "detail text");
        EXPECT_EQ(made.info.sys(), 7u);
        EXPECT_FALSE(made.info.cause());
    }
}

TEST(ErrorFamily, ClassesFixTheirCodeAndCopyWhole) {
    static_assert(std::is_base_of_v<DevioException, devio::DevioExceptionShuttingDown>);
    // Checked at compile time, like the line above: giving the record a virtual function stops the
    // build.
    static_assert(!std::is_polymorphic_v<ErrorInfo>);

    const devio::DevioExceptionDeviceRemoved removed;
    EXPECT_STREQ(removed.what(), "DevioExceptionDeviceRemoved");
    EXPECT_EQ(removed.info().code(), ErrorCode::DeviceRemoved);
    // An absent detail is a null pointer, not an empty string, so callers have to test it before
    // use.
    EXPECT_EQ(removed.info().detail(), nullptr);

    const devio::DevioExceptionFailure mismatch("response does not match command");
    EXPECT_STREQ(mismatch.what(), "DevioExceptionFailure, response does not match command");

    // A null detail and a zero sys both drop out of the message, leaving the bare class name.
    const devio::DevioExceptionShuttingDown original(nullptr, 0);
    // Throwing and capturing may copy an exception, so the copy has to carry both the message and
    // the code.
    const devio::DevioExceptionShuttingDown copy(original);
    EXPECT_STREQ(copy.what(), "DevioExceptionShuttingDown");
    EXPECT_EQ(copy.info().code(), ErrorCode::ShuttingDown);

    try {
        throw devio::DevioExceptionBrenppTimeout(nullptr, 3);
    } catch (const DevioException& e) {
        // Read through the base class, the message still names the derived one; with no detail,
        // sys follows the name directly.
        EXPECT_STREQ(e.what(), "DevioExceptionBrenppTimeout, sys 3");
    }
}

struct record_case {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    // A function instead of a finished record, so the nested exceptions are created when the test
    // runs and not while the parameter list is built.
    std::function<ErrorInfo()> record;
    const char* type;
    const char* what;
    // Whether the resulting record still holds a nested exception after the cause has been
    // resolved.
    bool keeps_cause;
};

class ExceptionForError : public ::testing::TestWithParam<record_case> {};

TEST_P(ExceptionForError, BuildsTheTypedException) {
    const record_case& c = GetParam();
    const thrown made = rethrow(devio::exception_for_error(c.record()));
    EXPECT_EQ(made.type, c.type);
    EXPECT_EQ(made.what, c.what);
    EXPECT_EQ(static_cast<bool>(made.info.cause()), c.keeps_cause);
}

// The rule behind these cases is that a usable cause replaces the outer record. Without a cause, a
// code that has no class yields the base class.
INSTANTIATE_TEST_SUITE_P(
    Records, ExceptionForError,
    ::testing::Values(
        record_case{"Success", [] { return ErrorInfo(ErrorCode::Success, nullptr, 0); },
                    "devio::DevioException", "DevioExceptionSuccess", false},
        record_case{"OutsideTheTable",
                    [] { return ErrorInfo(static_cast<ErrorCode>(200), nullptr, 0); },
                    "devio::DevioException", "DevioExceptionUnknown", false},
        record_case{"NestedDeviceRemoved",
                    [] {
                        // The outer detail "outer" and sys 9 must both vanish: only the nested
                        // exception's class and message remain.
                        return ErrorInfo(
                            ErrorCode::Failure, "outer", 9,
                            std::make_exception_ptr(devio::DevioExceptionDeviceRemoved()));
                    },
                    "devio::DevioExceptionDeviceRemoved", "DevioExceptionDeviceRemoved", false},
        record_case{"TwoLevelsDeep",
                    [] {
                        // The cause is followed to its innermost exception: Exception wraps
                        // Failure, which wraps NoResponse with sys 31, and the last one wins.
                        const ErrorInfo middle(
                            ErrorCode::Failure, nullptr, 0,
                            std::make_exception_ptr(devio::DevioExceptionNoResponse(nullptr, 31)));
                        return ErrorInfo(ErrorCode::Exception, nullptr, 0,
                                         std::make_exception_ptr(DevioException(middle)));
                    },
                    "devio::DevioExceptionNoResponse", "DevioExceptionNoResponse, sys 31", false},
        record_case{"NestedExecutorError",
                    [] {
                        // An executor error is not matched by its own class but translated to the
                        // code of the same meaning.
                        return ErrorInfo(ErrorCode::Failure, nullptr, 0,
                                         std::make_exception_ptr(devio::executor_error(
                                             devio::executor_errc::job_queue_stopped)));
                    },
                    "devio::DevioExceptionJobQueueStopped", "DevioExceptionJobQueueStopped", false},
        record_case{"UnexpectedExecutorValue",
                    [] {
                        // A value outside the known executor errors becomes Failure, with the raw
                        // value 7 kept in sys. The outer Success doesn't keep the cause from being
                        // used.
                        return ErrorInfo(ErrorCode::Success, nullptr, 0,
                                         std::make_exception_ptr(devio::executor_error(
                                             static_cast<devio::executor_errc>(7))));
                    },
                    "devio::DevioExceptionFailure",
                    "DevioExceptionFailure, unexpected executor_errc value, sys 7", false},
        record_case{"NestedSuccessKeepsTheWholeRecord",
                    [] {
                        // A nested Success offers no class to throw, so the base class keeps the
                        // cause. The expected text is the prefix DevioException followed by the
                        // nested message DevioExceptionSuccess.
                        return ErrorInfo(ErrorCode::Failure, nullptr, 0,
                                         std::make_exception_ptr(
                                             DevioException(ErrorCode::Success, nullptr, 0)));
                    },
                    "devio::DevioException", "DevioExceptionDevioExceptionSuccess", true}),
    [](const ::testing::TestParamInfo<record_case>& info) { return std::string(info.param.name); });

TEST(ExceptionForErrorSideEffects, ANestedExecutorErrorBecomesTheLastError) {
    // Starts from a known value, so an error left by earlier code can't satisfy the checks below.
    devio::set_last_error(ErrorCode::Success, nullptr, 0);
    devio::exception_for_error(ErrorInfo(
        ErrorCode::Failure, nullptr, 0,
        std::make_exception_ptr(devio::executor_error(devio::executor_errc::capture_expired))));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CaptureExpired);
    EXPECT_EQ(devio::get_last_error().detail(), nullptr);
}

struct device_error_case {
    std::uint8_t marker;
    int protocol;
    std::uint8_t error_byte;
    int code;
};

class DeviceErrorByte : public ::testing::TestWithParam<device_error_case> {};

// Runs each case through the bare byte mapping and again through a whole report, so the two entry
// points can't drift apart.
TEST_P(DeviceErrorByte, MapsToItsCode) {
    const device_error_case& c = GetParam();
    const auto code = devio::error_code_for_device_error(c.marker, c.protocol, c.error_byte);
    // Stops here when no code came back, since the next line dereferences the optional.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code) << devio::error_code_name(*code);

    // The marker sits in byte 2 and the error byte in byte 5.
    const std::uint8_t report[7] = {0x10, 0x01, c.marker, 0x00, 0x00, c.error_byte, 0x00};
    const auto record = devio::error_from_response(report, sizeof report, c.protocol);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->code(), c.code);
    // The raw byte survives in sys, which keeps apart bytes sharing a code, such as 13 and 15
    // under the Brennic protocol.
    EXPECT_EQ(record->sys(), c.error_byte);
    EXPECT_EQ(record->detail(), nullptr);
}

constexpr std::uint8_t v1 = devio::vexil10_error_marker;
constexpr std::uint8_t v2 = devio::vexil20_error_marker;
constexpr int brennic = devio::brennic_protocol;

// With v1 the code is 8 plus the byte up to 12, and 21 beyond. With v2 it is 44 plus the byte up
// to 9, and 54 beyond. For brennic it is 92 plus the byte up to 12, then irregular: 14 gives 105,
// while 13 and 15 give 106.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DeviceErrorByte,
    ::testing::Values(
        device_error_case{v1, 2, 0, 8}, device_error_case{v1, 2, 1, 9},
        device_error_case{v1, 2, 12, 20}, device_error_case{v1, 2, 13, 21},
        device_error_case{v1, 2, 255, 21},
        device_error_case{v1, brennic, 4, 12}, // the Vexil 1.0 table ignores the protocol
        device_error_case{v2, 2, 0, 44}, device_error_case{v2, 2, 2, 46},
        device_error_case{v2, 2, 9, 53}, device_error_case{v2, 2, 10, 54},
        device_error_case{v2, 0, 255, 54}, device_error_case{v2, 1, 5, 49},
        device_error_case{v2, brennic, 0, 92}, device_error_case{v2, brennic, 6, 98},
        device_error_case{v2, brennic, 12, 104}, device_error_case{v2, brennic, 13, 106},
        device_error_case{v2, brennic, 14, 105}, device_error_case{v2, brennic, 15, 106},
        device_error_case{v2, brennic, 255, 106}));

TEST(DeviceErrorResponse, NotEveryReportIsAnError) {
    // Byte 5 holds 2, a valid error number, but byte 2 is no marker, so it must not be read as an
    // error.
    const std::uint8_t ordinary[7] = {0x10, 0x01, 0x05, 0x00, 0x00, 0x02, 0x00};
    EXPECT_FALSE(devio::error_from_response(ordinary, sizeof ordinary, 2).has_value());
    // Has a marker but only three bytes; the next test shows that four are enough.
    const std::uint8_t too_short[3] = {0x10, 0x01, 0xFF};
    EXPECT_FALSE(devio::error_from_response(too_short, sizeof too_short, 2).has_value());
    // The length has to be checked before the pointer is read.
    EXPECT_FALSE(devio::error_from_response(nullptr, 0, 2).has_value());
    // One below the marker 0x8F, so neither table applies.
    EXPECT_FALSE(devio::error_code_for_device_error(0x8E, 2, 1).has_value());
}

TEST(DeviceErrorResponse, AMarkedReportWithoutErrorByteStillFails) {
    // Byte 5 is missing: reading it would run past the report.
    const std::uint8_t four[4] = {0x10, 0x01, 0xFF, 0x00};
    // Five bytes end at index 4, one short of the error byte.
    const std::uint8_t five_v1[5] = {0x10, 0x01, 0x8F, 0x00, 0x00};
    // The missing byte counts as unknown within the table that marker and protocol select, so the
    // same four bytes give a different code for brennic below.
    EXPECT_EQ(devio::error_from_response(four, sizeof four, 2)->code(),
              ErrorCode::Vxl20UnknownError);
    EXPECT_EQ(devio::error_from_response(four, sizeof four, brennic)->code(),
              ErrorCode::BrenppUnknownError);
    EXPECT_EQ(devio::error_from_response(five_v1, sizeof five_v1, 2)->code(),
              ErrorCode::Vxl10UnknownError);
    // With no byte to report, sys stays 0.
    EXPECT_EQ(devio::error_from_response(four, sizeof four, 2)->sys(), 0u);
}

TEST(DeviceErrorResponse, Vexil20InvalidArgumentReadsAsItsClass) {
    // The bytes not listed are zero. Bytes 3 and 4 are filled to show that only byte 5 picks the
    // code: 2 gives 44 + 2 = 46.
    const std::uint8_t report[20] = {0x11, 0x01, 0xFF, 0x05, 0x1A, 0x02};
    const auto record = devio::error_from_response(report, sizeof report, 2);
    ASSERT_TRUE(record.has_value());
    const thrown made = rethrow(devio::exception_for_error(*record));
    EXPECT_EQ(made.type, "devio::DevioExceptionVxl20InvalidArgument");
    EXPECT_EQ(made.what, "DevioExceptionVxl20InvalidArgument, sys 2");
}

} // namespace
