// Built into every test program of a ThreadSanitizer build (see
// cmake/DravoLayers.cmake).
//
// QProcess (Qt 6 on Linux) starts a program the way the C library's
// posix_spawn does: clone() with CLONE_VM | CLONE_VFORK, the child running in
// the parent's memory, on the parent thread's thread-local storage, until it
// calls exec. ThreadSanitizer's clone() takes every clone for a fork: it
// prepares its own state for a copy, and in the child marks the process as
// forked from many threads and has the thread ignore all synchronisation.
// With CLONE_VM all of that lands in the parent's own state: from then on
// the parent's locks look unordered, and the next thread it starts ends it
// ("starting new threads after multi-threaded fork is not supported").
//
// A clone that shares memory and waits for exec goes straight to the C
// library here, as posix_spawn's own does; ThreadSanitizer sees no fork,
// which is right, since no copy of the process ever runs. Every other clone
// still goes through ThreadSanitizer.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

extern "C" int __interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace {

CloneFunction libraryClone()
{
    // The C library's own clone; looked up by name in the C library, since
    // the next definition after this program's is ThreadSanitizer's.
    static const CloneFunction function = [] {
        void* library = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<CloneFunction>(dlsym(library, "clone")) : nullptr;
    }();
    return function;
}

}  // namespace

extern "C" __attribute__((no_sanitize_thread)) int clone(int (*fn)(void*), void* stack, int flags, void* arg,
                                                         ...) noexcept
{
    va_list more;
    va_start(more, arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    const int spawning = CLONE_VM | CLONE_VFORK;
    if ((flags & spawning) == spawning) {
        if (CloneFunction direct = libraryClone())
            return direct(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}
