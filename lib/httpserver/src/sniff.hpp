// Content sniffing: the media type of a reply body from its first bytes, for replies whose
// handler set no Content-Type.
#pragma once

#include <string_view>

namespace httpserver {

// Looks at up to the first 512 bytes of `data`; "application/octet-stream" when nothing
// else fits, "text/plain; charset=utf-8" for text without binary bytes.
std::string_view DetectContentType(std::string_view data);

}  // namespace httpserver
