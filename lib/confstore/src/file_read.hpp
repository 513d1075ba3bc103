// Reading a candidate configuration file whole.
#pragma once

#include <string>

#include "confstore/store.hpp"

namespace confstore {

// Reads the regular file at `path` (links followed) into `bytes`. A FIFO, device, socket or
// directory fails at once, without waiting for a writer or reading a device: none of them is a
// configuration. Returns nothing on success.
std::optional<ReadFailure> ReadRegularFile(const std::string& path, std::string& bytes);

}  // namespace confstore
