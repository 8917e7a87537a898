/*
 * Translates between device error bytes, error codes and exception objects. A response report is
 * first checked for an error marker, then its error byte is mapped to a code according to marker
 * and protocol, giving an optional record. Separately, a record can be turned into the exception
 * class for its code, or thrown as such.
 */
#include "devio/runtime/exceptions.h"

#include <utility>

namespace devio {

namespace {

// Exception of the class that belongs to a code 1..106.
std::exception_ptr typed_exception(ErrorCode code, const char* detail, std::uint32_t sys) {
    // Each list entry expands to one case. A code without a case gives a null pointer, which tells
    // exception_for_error() to fall back to the general class.
    switch (code) {
#define OMBI_DEVIO_ERROR_CODE(value, name)                                                         \
    case ErrorCode::name:                                                                          \
        return std::make_exception_ptr(DevioException##name(detail, sys));
#define OMBI_DEVIO_SKIP_SUCCESS
#include "devio/runtime/error_code_list.h"
#undef OMBI_DEVIO_SKIP_SUCCESS
#undef OMBI_DEVIO_ERROR_CODE
    default: return nullptr;
    }
}

ErrorCode unknown_error_for(std::uint8_t marker, int protocol) {
    if (marker == vexil10_error_marker)
        return ErrorCode::Vxl10UnknownError;
    if (protocol == brennic_protocol)
        return ErrorCode::BrenppUnknownError;
    return ErrorCode::Vxl20UnknownError;
}

} // namespace

std::exception_ptr exception_for_error(ErrorInfo record) {
    // code(), detail() and sys() each look through the cause chain to the innermost record.
    if (std::exception_ptr typed = typed_exception(record.code(), record.detail(), record.sys())) {
        return typed;
    }
    // Unlike the typed classes, which receive only code, detail and system number, this one keeps
    // the whole record with its cause.
    return std::make_exception_ptr(DevioException(std::move(record)));
}

void throw_for_error(ErrorInfo record) {
    std::rethrow_exception(exception_for_error(std::move(record)));
}

// Returns nullopt only when the marker is neither error marker. Known bytes are offsets from the
// first code of their family, so that family's codes must stay consecutive and in device order:
// byte 3 under the vexil10 marker becomes Vxl10Success + 3, and byte 13 becomes Vxl10UnknownError.
std::optional<ErrorCode> error_code_for_device_error(std::uint8_t marker, int protocol,
                                                     std::uint8_t error_byte) {
    if (marker == vexil10_error_marker) {
        if (error_byte <= 12)
            return static_cast<ErrorCode>(ErrorCode::Vxl10Success + error_byte);
        return ErrorCode::Vxl10UnknownError;
    }
    if (marker != vexil20_error_marker)
        return std::nullopt;
    if (protocol == brennic_protocol) {
        if (error_byte <= 12)
            return static_cast<ErrorCode>(ErrorCode::BrenppNoError + error_byte);
        // Byte 14 lies apart from the 0 to 12 run and is mapped by hand; 13 still ends as unknown.
        if (error_byte == 14)
            return ErrorCode::BrenppNotAuthorized;
        return ErrorCode::BrenppUnknownError;
    }
    if (error_byte <= 9)
        return static_cast<ErrorCode>(ErrorCode::Vxl20NoError + error_byte);
    return ErrorCode::Vxl20UnknownError;
}

std::optional<ErrorInfo> error_from_response(const std::uint8_t* report, std::size_t size,
                                             int protocol) {
    if (report == nullptr || size < 4)
        return std::nullopt;
    const std::uint8_t marker = report[2];
    if (marker != vexil10_error_marker && marker != vexil20_error_marker)
        return std::nullopt;
    // The marker sits at index 2 but the error byte at index 5, so a report of 4 or 5 bytes shows
    // an error without saying which.
    if (size < 6)
        return ErrorInfo(unknown_error_for(marker, protocol), nullptr, 0);
    const std::uint8_t error_byte = report[5];
    // The dereference relies on the marker test above, as both accepted markers yield a code. The
    // raw byte is kept as the system number, so an unknown code can still be traced to it.
    return ErrorInfo(*error_code_for_device_error(marker, protocol, error_byte), nullptr,
                     error_byte);
}

} // namespace devio
