/* Which interfaces the headers declare, from the feature-test macros a
 * compilation defines before its first include (standards(5)). The levels
 * this system knows: POSIX.1c (_POSIX_C_SOURCE 199506L), XPG4v2
 * (_XOPEN_SOURCE with _XOPEN_SOURCE_EXTENDED 1), XPG5 (_XOPEN_SOURCE 500),
 * and its own __EXTENSIONS__: everything. Later levels it does not know,
 * and refuses. Every header of these includes it. */
#ifndef KELVANE_SERVER_SYS_FEATURE_TESTS_H
#define KELVANE_SERVER_SYS_FEATURE_TESTS_H

#if defined(_XOPEN_SOURCE) && _XOPEN_SOURCE - 0 > 500
#error "_XOPEN_SOURCE: this system knows no X/Open level after XPG5 (500)"
#endif
#if defined(_POSIX_C_SOURCE) && _POSIX_C_SOURCE - 0 > 199506L
#error "_POSIX_C_SOURCE: this system knows no POSIX level after POSIX.1c (199506L)"
#endif

/* A strictly conforming compilation that asks for nothing sees ISO C only;
 * one that asks for no level sees everything. */
#if defined(__STRICT_ANSI__) && !defined(_POSIX_C_SOURCE) && !defined(_XOPEN_SOURCE) && !defined(__EXTENSIONS__)
#define _SERVER_ISO_ONLY
#endif
#if defined(__EXTENSIONS__) || (!defined(_SERVER_ISO_ONLY) && !defined(_POSIX_C_SOURCE) && !defined(_XOPEN_SOURCE))
#define _SERVER_ALL
#endif

/* POSIX.1: sigaction, the descriptor calls, SSIZE_MAX. */
#ifndef _SERVER_ISO_ONLY
#define _SERVER_POSIX
#endif
/* POSIX.1c: the reentrant calls (gmtime_r). */
#if defined(_SERVER_ALL) || (defined(_XOPEN_SOURCE) && _XOPEN_SOURCE - 0 == 500) ||                                    \
    (defined(_POSIX_C_SOURCE) && _POSIX_C_SOURCE - 0 >= 199506L)
#define _SERVER_POSIX_1C
#endif
/* XPG4v2: SIGXFSZ, fsync. */
#if defined(_SERVER_ALL) || (defined(_XOPEN_SOURCE) && (_XOPEN_SOURCE - 0 == 500 || defined(_XOPEN_SOURCE_EXTENDED)))
#define _SERVER_XPG4_2
#endif
/* XPG5: snprintf, vsnprintf. */
#if defined(_SERVER_ALL) || (defined(_XOPEN_SOURCE) && _XOPEN_SOURCE - 0 == 500)
#define _SERVER_XPG5
#endif

#endif
