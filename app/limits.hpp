// Process resource limits set at start-up.
#pragma once

namespace limits {

// Lifts the soft limit on open descriptors to the hard limit. Every CPU's workers hold
// descriptors of their own, and each upstream exchange and connection takes more: the common
// soft default of 1024 runs out on a many-core machine long before the hard limit would.
// Where the limit cannot be read or set, the process keeps the one it has.
void RaiseOpenFileLimit();

}  // namespace limits
