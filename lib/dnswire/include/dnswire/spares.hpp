// This thread's spare message parts, so that answering a query allocates nothing once the thread
// has answered a few. A message given back keeps the buffers of its sections and of their
// questions' and records' names and RDATA; taking a part hands one out again in its default
// state, with that capacity. At most kMaxSpares of each kind are kept per thread, so a thread
// keeps well under a megabyte of them.
#pragma once

#include <cstddef>

#include "dnswire/message.hpp"

namespace dnswire {

inline constexpr size_t kMaxSpares = 64;
// The largest RDATA buffer a spare record keeps (names are bounded by the format).
inline constexpr size_t kMaxSpareRdata = 512;

Message TakeMessage();
Question TakeQuestion();
Record TakeRecord();
// Keeps the parts of `message` as spares and leaves it empty.
void GiveBack(Message& message);

// A message built from spares whose parts go back to this thread's spares when it goes.
struct RecycledMessage : Message {
  RecycledMessage() : Message(TakeMessage()) {}
  RecycledMessage(RecycledMessage&&) = default;
  RecycledMessage& operator=(RecycledMessage&&) = default;
  ~RecycledMessage() { GiveBack(*this); }
};

}  // namespace dnswire
