#pragma once

namespace corvane::platform {

// Makes the allocator hand large blocks (pixel rows, tiles, encoder
// buffers: 1 MiB and more) to the system on their own mappings, so they go
// back the moment they are freed instead of staying in a heap that only
// shrinks from its top; and caps the number of per-thread heaps, each of
// which otherwise keeps what its threads freed. Call once, first thing in
// main(), before other threads start.
void keepLargeBlocksReturnable();

// Hands memory the allocator holds free back to the system. For moments
// when much was just freed (a library cleared, a batch ended). Any thread;
// takes a few milliseconds, so not the GUI thread's to call.
void returnFreeMemory();

} // namespace corvane::platform
