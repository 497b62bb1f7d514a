/* The time of day and its calendar (time(2), ctime(3C), strftime(3C)). */
#ifndef KELVANE_SERVER_TIME_H
#define KELVANE_SERVER_TIME_H

#include <stddef.h>
#include <sys/feature_tests.h>
#include <sys/types.h>

/* A time broken down into its calendar fields. */
struct tm {
    int tm_sec;   /* 0-61 */
    int tm_min;   /* 0-59 */
    int tm_hour;  /* 0-23 */
    int tm_mday;  /* 1-31 */
    int tm_mon;   /* 0-11 */
    int tm_year;  /* years since 1900 */
    int tm_wday;  /* 0-6, Sunday 0 */
    int tm_yday;  /* 0-365 */
    int tm_isdst; /* daylight saving time: positive in force, 0 not, negative unknown */
};

/* The seconds since 1970-01-01 00:00:00 UTC, also into *tloc unless it is
 * null; (time_t)-1 on an error. */
time_t time(time_t* tloc);
/* Writes the fields of *timeptr as format says, at most maxsize bytes with
 * the NUL; the count written without the NUL, or 0 when it did not fit. */
size_t strftime(char* s, size_t maxsize, const char* format, const struct tm* timeptr);
#ifdef _SERVER_POSIX_1C
/* *clock as UTC fields in *res; res, or a null pointer on an error. */
struct tm* gmtime_r(const time_t* clock, struct tm* res);
#endif

#endif
