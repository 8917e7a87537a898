#include "device_enumerator.h"

// The base of the enumerators has no code of its own; its meta-object is made from the header.
