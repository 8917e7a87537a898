#pragma once

namespace devio {

// How a receiver classifies itself by its product id.
enum ReceiverKind : int {
    ReceiverKindHalcyn = 0,
    ReceiverKindVarrow = 1,
    ReceiverKindVarrowReady = 2,
};

// A receiver, as far as a device on it or the device object of the receiver itself needs it.
// The receiver bus implements it and adds its own operations.
class IReceiver {
public:
    virtual ReceiverKind receiver_kind() = 0;
    virtual ~IReceiver() = default;
};

} // namespace devio
