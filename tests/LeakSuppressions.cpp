// Leak-checker suppressions for the test programs (read by LeakSanitizer when
// the tests run under it; unused otherwise): fontconfig's caches, filled when
// Qt first lays out text, are never freed by design.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
