// Sanitised window tests on an X display: the accessibility bus client (libdbus) keeps a buffer for the
// life of the process by design. Nothing of ours is hidden by this.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
