#include "devio/features/halcyn_prepairing_codec.h"

namespace devio::halcyn_prepairing {

Bytes encodeRecord(const Record& record) {
    Bytes out;
    out.reserve(1 + record.data.size());
    out.push_back(record.selector);
    out.insert(out.end(), record.data.begin(), record.data.end());
    return out;
}

Record decodeRecord(const Bytes& payload) {
    Bytes whole = payload;
    if (whole.size() < recordLength)
        whole.resize(recordLength, 0);
    return Record{whole[0], Bytes(whole.begin() + 1, whole.end())};
}

} // namespace devio::halcyn_prepairing
