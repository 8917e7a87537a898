#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// The answers of feature 0x0005 (device name and type) as values. A payload is the answer
// after its four head bytes.

namespace devio::device_name_type {

// Byte 0 of the answer to function 0 (name length) or function 2 (device type); nullopt for
// an empty answer.
std::optional<std::uint32_t> decodeFirstByte(const std::vector<Byte>& payload);

// Fetches the name bytes from `offset` on (function 1); false when the request failed, with
// the thread's last error set.
using NameChunkReader = std::function<bool(Byte offset, std::vector<Byte>& chunk)>;

// The whole name of `count` bytes, gathered chunk by chunk from offset 0 and cut at `count`
// and then at its first NUL. False when a request fails (its error stays the thread's last
// error) or a chunk comes back empty before `count` bytes are there (NameTruncated). At most
// `count` requests are made, whatever the device answers.
bool assembleDeviceName(std::uint32_t count, const NameChunkReader& read, std::string& name);

} // namespace devio::device_name_type
