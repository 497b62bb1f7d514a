// A program fragment for the shipped object's check to refuse: compiled as
// the program is, but for one fault the build's command line adds (another
// code model, unwind tables), DOCTORED_ERRNO, a reference to this machine's
// C library's errno, or DOCTORED_WEAK, a weak reference to its C runtime's
// profiling hook, which this machine's start-up files call where it is
// defined.
#ifdef DOCTORED_ERRNO
extern "C" int* __errno_location() noexcept;
#endif
#ifdef DOCTORED_WEAK
extern "C" void __gmon_start__() __attribute__((weak));
#endif

int doctored_counter;

// Counts, through a global, so that the code model shows in its relocations.
int doctored_count(int step) {
    doctored_counter += step;
#if defined(DOCTORED_ERRNO)
    return *__errno_location();
#elif defined(DOCTORED_WEAK)
    if (__gmon_start__ != nullptr)
        __gmon_start__();
    return doctored_counter;
#else
    return doctored_counter;
#endif
}
