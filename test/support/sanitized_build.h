// SANITIZED_BUILD is defined in the AddressSanitizer and ThreadSanitizer builds, for the few tests
// whose conditions the sanitizers' runtimes cannot run under.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
