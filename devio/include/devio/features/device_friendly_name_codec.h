#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// The friendly name feature 0x0007 as values: gathering a name from the chunks a device
// answers, and cutting a name to the room the device has for it.

namespace devio::device_friendly_name {

// A name chunk as it is written: 15 bytes, zero-padded.
inline constexpr std::size_t chunk_length = 15;

// Fetches the name bytes from `charIndex` on (function 1 or 2); false when the request failed,
// with the thread's last error set.
using ChunkReader = std::function<bool(std::uint16_t charIndex, std::vector<Byte>& chunk)>;

// The name of `length` bytes, gathered chunk by chunk from index 0 into `name`, which is
// cleared first. A chunk whose first byte is NUL (or an empty one) ends the name early. The
// result is cut to `length` bytes and then at its first NUL. False when a request fails:
// `name` then keeps what was gathered so far.
bool assembleName(std::uint16_t length, const ChunkReader& read, std::string& name);

// How many bytes of `name` go to a device that has room for `maxLength`: the smaller of the
// two, moved back to the start of a UTF-8 sequence that would not fit whole.
std::size_t writableLength(const std::string& name, std::uint16_t maxLength);

// The bytes of `name` from `offset` up to `end` (at most chunk_length of them) as one chunk
// of chunk_length bytes, zero-padded.
std::vector<Byte> writeChunk(const std::string& name, std::size_t offset, std::size_t end);

} // namespace devio::device_friendly_name
