/* The system's information strings (sysinfo(2)). */
#ifndef KELVANE_SERVER_SYS_SYSTEMINFO_H
#define KELVANE_SERVER_SYS_SYSTEMINFO_H

#include <sys/feature_tests.h>

#define SI_MACHINE 5    /* the hardware class, as uname -m prints it */
#define SI_PLATFORM 513 /* the hardware platform, as uname -i prints it */

/* Copies the string of command into buf, at most count bytes with its NUL;
 * the length the whole string needs with its NUL, or -1 with errno set. */
long sysinfo(int command, char* buf, long count);

#endif
