// How the process's allocator keeps memory: set once by each program at start.
#pragma once

namespace kestro {

// A statement allocates its rows, values and result files afresh and frees
// them all when it ends. With the allocator's defaults each of those frees
// hands the memory back to the system (large blocks are unmapped, the heap's
// top is trimmed), and the next statement takes a page fault for every 4 KiB
// it touches again. This keeps up to 128 MiB of freed heap for reuse and
// serves blocks under 32 MiB from the heap. The memory a program peaks at is
// unchanged. Call before the first statement; a no-op off glibc.
void KeepFreedMemoryForReuse();

// Asks for huge pages over the heap grown since the last call (after
// KeepFreedMemoryForReuse; a no-op otherwise). The heap's pages fault in
// 2 MiB at a time: a bulk build of tens of megabytes takes a few faults,
// not thousands. Cheap when the heap has not grown.
void AdviseHeapHugePages();

}  // namespace kestro
