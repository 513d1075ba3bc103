/*
 * Turns glibc's fast bins off by setting their size limit to zero.
 */
#include "allocator.hpp"

#include <malloc.h>

namespace allocator {

void MergeFreesAtOnce() { mallopt(M_MXFAST, 0); }

}  // namespace allocator
