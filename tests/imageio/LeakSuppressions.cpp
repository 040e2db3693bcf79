// The HEVC encoder keeps a few blocks from every encoder it opens until the
// process ends; fixtures write HEIC files through it, so the leak checker is
// told to look past that library's own allocations.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
