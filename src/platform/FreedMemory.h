#pragma once

namespace dravo {

// After a large value's buffers are freed: a moment later, once the
// deletions that follow have run too, the free memory of the heap is given
// back to the system on the thread pool (the C library keeps freed blocks
// under its size for mapping for later allocations otherwise). Any thread;
// calls close together give back once.
void releaseFreedMemorySoon();

} // namespace dravo
