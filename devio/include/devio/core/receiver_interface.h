#pragma once

// The device core needs only the receiver's kind and its interface type; both are declared
// with the receiver operations.
#include "devio/receiver/receiver.h"
