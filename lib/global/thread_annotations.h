// Marks for what a mutex guards, read by clang's thread-safety analysis and by people alike. With
// other compilers they expand to nothing.
//
// The analysis (-Wthread-safety) is not switched on: libstdc++'s std::mutex carries no capability
// attribute, so clang cannot tie these marks to it yet. They still state, at each field, which
// lock a thread must hold to touch it.
#pragma once

#if defined(__clang__)
#define NIMBREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NIMBREL_THREAD_ANNOTATION(x)
#endif

// The field is read and written only with the named mutex held.
#define GUARDED_BY(mutex) NIMBREL_THREAD_ANNOTATION(guarded_by(mutex))
// What the pointer (or smart pointer) field points to is used only with the named mutex held.
#define PT_GUARDED_BY(mutex) NIMBREL_THREAD_ANNOTATION(pt_guarded_by(mutex))
