#pragma once

// Serves the greeting on TCP port 80 for the life of the process; a listener failure ends
// the process with status 1.
[[noreturn]] void runHTTP();
