// A program fragment for the shipped object's check to refuse: compiled as
// the program is, but for one fault the build's command line adds (another
// code model, unwind tables) or DOCTORED_ERRNO, a reference to this machine's
// C library's errno.
#ifdef DOCTORED_ERRNO
extern "C" int* __errno_location() noexcept;
#endif

int doctored_counter;

// Counts, through a global, so that the code model shows in its relocations.
int doctored_count(int step) {
    doctored_counter += step;
#ifdef DOCTORED_ERRNO
    return *__errno_location();
#else
    return doctored_counter;
#endif
}
