#pragma once
// MG_DCHECK(cond): a precondition or invariant that a header states, checked in debug and
// sanitizer builds (NDEBUG unset) and compiled out of release builds. It never guards user
// input: a failed check is a fault in our own code, so it aborts with the place and the
// condition instead of raising.

#include <cstdio>
#include <cstdlib>

#ifdef NDEBUG
#define MG_DCHECK(cond) \
  do {                  \
  } while (false && (cond))
#else
#define MG_DCHECK(cond)                                                             \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)
#endif
