// Marks for what a mutex guards, read by clang's thread-safety analysis (-Wthread-safety, on as
// errors in the test command's thread-safety stage) and by people alike. With other compilers
// they expand to nothing. The marks name a nimbrel::Mutex (lib/global/mutex.h): libstdc++'s
// std::mutex carries no capability for the analysis to follow.
#pragma once

#if defined(__clang__)
#define NIMBREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NIMBREL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) NIMBREL_THREAD_ANNOTATION(capability(name))
// A type that holds a lock for its lifetime.
#define SCOPED_CAPABILITY NIMBREL_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only with the named mutex held.
#define GUARDED_BY(mutex) NIMBREL_THREAD_ANNOTATION(guarded_by(mutex))
// What the pointer (or smart pointer) field points to is used only with the named mutex held.
#define PT_GUARDED_BY(mutex) NIMBREL_THREAD_ANNOTATION(pt_guarded_by(mutex))
// The function must be called with the named mutex held, or not held.
#define REQUIRES(...) NIMBREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) NIMBREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes or gives back the named mutex (its own object's when none is named).
#define ACQUIRE(...) NIMBREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NIMBREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function returns a reference to the named mutex.
#define RETURN_CAPABILITY(x) NIMBREL_THREAD_ANNOTATION(lock_returned(x))
