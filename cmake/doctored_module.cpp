// Fragments of a kernel module for the module check to refuse, each linked
// with the real module's object (driver/CMakeLists.txt) and broken in one
// way: DOCTORED_FPU, a function whose arithmetic is in floating-point
// registers (compiled without -mno-fpu); DOCTORED_WEAK, a weak reference to
// a name the kernel does not export. Neither defines a global name, and
// their local ones are C names, as the module's are.
extern "C" {

#ifdef DOCTORED_FPU
// Scales x by y in the floating-point unit.
__attribute__((used)) static double doctored_scale(double x, double y) {
    return x * y + 0.5;
}
#endif

#ifdef DOCTORED_WEAK
void* memcpy(void* to, const void* from, __SIZE_TYPE__ count) __attribute__((weak));

// Whether the kernel gave the module a memcpy: the weak reference's test.
__attribute__((used)) static bool doctored_has_memcpy() {
    return memcpy != nullptr;
}
#endif

} // extern "C"
