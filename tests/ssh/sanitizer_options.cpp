// Leak-checker settings of this test program. libssh 0.10 drops the buffer
// of an agent's identity list each time ssh_userauth_agent lists the
// identities again (which the sign-in does once per agent key); that loss
// is libssh's own and is named here, found through full unwinding (libssh
// is built without frame pointers).

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:ssh_userauth_agent\n"; }
