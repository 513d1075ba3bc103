/*
 * Maps each decode error to a fixed English phrase. The returned views refer to string literals,
 * so they stay valid for the whole program and callers need no copy.
 */
#include "dnswire/message.hpp"

namespace dnswire {

std::string_view DecodeErrorText(DecodeError error) {
  switch (error) {
    case DecodeError::kNone:
      return "no error";
    case DecodeError::kShortHeader:
      return "message shorter than its header";
    case DecodeError::kTooLong:
      return "message longer than 65535 bytes";
    case DecodeError::kBadLabel:
      return "bad label type";
    case DecodeError::kNameTooLong:
      return "name longer than 255 bytes";
    case DecodeError::kTooManyPointers:
      return "too many compression pointers";
    case DecodeError::kTruncated:
      return "message truncated";
    case DecodeError::kBadRdata:
      return "record data does not match its length";
    case DecodeError::kMissingRecords:
      return "fewer records than the header announces";
    case DecodeError::kTrailingBytes:
      return "bytes after the last record";
  }
  // Reached only by a value that no case lists; leaving out a default label lets compilers warn
  // when an enumerator has no case.
  return "unknown error";
}

}  // namespace dnswire
