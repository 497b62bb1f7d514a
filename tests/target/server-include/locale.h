/* The locale (setlocale(3C)). */
#ifndef KELVANE_SERVER_LOCALE_H
#define KELVANE_SERVER_LOCALE_H

#include <stddef.h>
#include <sys/feature_tests.h>

#define LC_ALL 6 /* every category */

/* Sets category from locale ("": from the environment); the name of the
 * locale now set, or a null pointer when it was not taken. */
char* setlocale(int category, const char* locale);

#endif
