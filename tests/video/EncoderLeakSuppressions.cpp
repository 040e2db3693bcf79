// libx265 (3.5) keeps a small allocation from x265_encoder_open that it never
// frees. It is not ours and not in the code under test, so the leak checker
// is told to pass over allocations made inside libx265.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
