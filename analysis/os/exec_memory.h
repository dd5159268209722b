// Memory for generated code. One block is one anonymous file mapped twice:
// a read-write view that callers write, align and relocate through, and a
// read-execute view that runs. No page is ever writable and executable at
// once, so a stray write cannot become code and no protection is changed
// after the fact.
#pragma once

#include <cstddef>

namespace orv::os {

// A zeroed block of at least `size` bytes (whole pages): its write view, or
// null when the file or either mapping is refused (0 bytes is refused too).
void* ExecAlloc(std::size_t size);

// The execute view of a pointer into a live block's write view (the same
// offset), or null for a pointer outside every live block.
void* ExecEntry(const void* writable);

// Unmaps both views of the block whose write view starts at `writable`;
// null and pointers that start no live block do nothing.
void ExecFree(void* writable);

}  // namespace orv::os
