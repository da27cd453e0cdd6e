// Built with AddressSanitizer, a program that runs Qt WebEngine meets faults of the engine's
// own code, which is not ours to mend and is not instrumented. These hooks, which the sanitizer
// runtime calls at start-up, set aside exactly those; everything of ours is still checked.

#if defined(__SANITIZE_ADDRESS__)
#define QUELLOT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELLOT_ASAN 1
#endif
#endif

#ifdef QUELLOT_ASAN
extern "C" {

// Chromium frees some of its objects through a base class of another size (its own allocator
// shim accepts that); AddressSanitizer has no suppression for this kind, only the switch.
const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// Each names a library, so that a leak is set aside only when a frame of it made the
// allocation's stack; ours are never among them.
const char* __lsan_default_suppressions() {
    return
        // The engine's web contents, profile and browser-thread singletons, kept until exit.
        "leak:libQt6WebEngineCore.so\n"
        // fontconfig's caches, filled by the engine's font lookups and never freed.
        "leak:libfontconfig.so\n"
        // The device monitor the engine opens on start-up.
        "leak:libudev.so\n";
}

}  // extern "C"
#endif
