#include "devio/features/halcyn_prepairing_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::halcyn_prepairing {

Bytes encodeRecord(const Record& record) {
    Bytes out;
    out.reserve(1 + record.data.size());
    out.push_back(record.selector);
    out.insert(out.end(), record.data.begin(), record.data.end());
    return out;
}

Record decodeRecord(const Bytes& payload) {
    // A short record is read as if the missing bytes were 0; a longer one keeps every byte.
    Bytes whole = payload;
    if (whole.size() < recordLength)
        whole.resize(recordLength, 0);
    ByteReader in(whole);
    return Record{in.u8(0), in.rest(1)};
}

} // namespace devio::halcyn_prepairing
