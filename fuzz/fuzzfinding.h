#ifndef FUZZFINDING_H
#define FUZZFINDING_H

#include <cstdio>
#include <cstdlib>

/*
 * A property of the code under fuzzing that an input broke: said on standard
 * error, then the program aborts, so that libFuzzer keeps the input and a
 * corpus replay fails on it.
 */
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char *what)
{
    if (!holds)
        fail(what);
}

#endif // FUZZFINDING_H
