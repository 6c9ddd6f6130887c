// pow, log and fmod for ICU's static library, loaded from libm only if they
// are ever called. ICU's portability layer refers to the three for its
// formatting library, which the program does not link, and nothing that the
// program takes from ICU calls them; yet the references alone made the
// dynamic loader map libm at every start, some 70 µs of a terminal mode's
// 1.1 ms. The program's link binds the three names here instead (and so needs
// no libm); a call that comes after all gets libm's own answer.
#include <dlfcn.h>
#include <gnu/lib-names.h>

#include <cstdlib>

namespace {

template <typename Function>
Function* from_libm(const char* name) {
    // Opened once and kept to the end of the process, like a library it
    // had loaded at its start.
    static void* const libm = dlopen(LIBM_SO, RTLD_NOW | RTLD_LOCAL);
    void* const function = libm != nullptr ? dlsym(libm, name) : nullptr;
    // Without libm, glibc itself is broken; there is no answer to give.
    if (function == nullptr) std::abort();
    return reinterpret_cast<Function*>(function);
}

}  // namespace

extern "C" double tonvira_icu_pow(double x, double y) {
    static auto* const pow = from_libm<double(double, double)>("pow");
    return pow(x, y);
}

extern "C" double tonvira_icu_log(double x) {
    static auto* const log = from_libm<double(double)>("log");
    return log(x);
}

extern "C" double tonvira_icu_fmod(double x, double y) {
    static auto* const fmod = from_libm<double(double, double)>("fmod");
    return fmod(x, y);
}
