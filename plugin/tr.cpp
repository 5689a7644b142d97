#include "tr.h"

// The host supplies every operation of its message type but this one: each
// module that holds messages defines the destructor, and with it the virtual
// table, for itself.
tr::Tr::~Tr() = default;
