// The allocator's set-up at start.
#pragma once

namespace allocator {

// Makes every free of a small block merge with its free neighbours at once, instead of waiting
// in the allocator's fast bins. A worker arena's free top goes back to the system only through a
// free that merges into it, and malloc_trim does not shrink the top of another thread's arena, so
// with fast bins a flood of connections left memory at the end of every worker's arena (see
// bench/README.md). Called first thing, before the threads start.
void MergeFreesAtOnce();

}  // namespace allocator
