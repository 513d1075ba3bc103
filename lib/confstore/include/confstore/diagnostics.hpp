// What a checker needs beside the decoded tree: where each key and value was written, and where
// and why a decode failed. Filled only when a caller passes one; the daemon never does.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace confstore {

// A place in the file, both counted from 1; line 0 means no place is known.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// One mapping entry as it was written.
struct Entry {
  // The keys from the top level down to this entry, folded to lower case once the file has
  // been read whole (as written until then).
  std::vector<std::string> keys;
  std::string written_key;  // this entry's key as written
  Position key;
  Position value;
  bool scalar = false;  // the value is a scalar (or an alias of one)
  bool plain = false;   // ... written without quotes and without the string tag
  std::string text;     // ... and its text as written
};

struct Diagnostics {
  std::string file;  // the file read, when one was found

  // Why the decode failed, in the parser's or the decoder's words, without a position.
  std::string problem;
  Position at;          // where the problem is
  Position earlier;     // where the first of two duplicate keys is
  std::string context;  // what the parser was reading ("while scanning an alias")
  Position context_at;

  std::vector<Entry> entries;  // in the order the decoder met them; aliases repeat entries
};

}  // namespace confstore
