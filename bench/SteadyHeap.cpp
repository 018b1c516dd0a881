// Keeps the C library's heap in the steady state of a long-running server for every figure:
// freed memory stays in the process instead of going back to the kernel, and large blocks come
// from the heap rather than from fresh mappings. Without this, what one benchmark freed decides
// whether the next one pays a page fault per 4 KiB, and a figure measures its neighbour.
#include <malloc.h>

namespace {

const bool steady = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    return true;
}();

} // namespace
