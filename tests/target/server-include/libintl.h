/* The message catalogues (gettext(3C)), which the C library holds. */
#ifndef KELVANE_SERVER_LIBINTL_H
#define KELVANE_SERVER_LIBINTL_H

#include <sys/feature_tests.h>

/* The translation of msgid in the text domain, or msgid itself. */
char* gettext(const char* msgid);
/* Makes domainname the text domain (null: leaves it); the one now set. */
char* textdomain(const char* domainname);
/* Binds domainname to the catalogue folder dirname (null: leaves it); the
 * folder now bound. */
char* bindtextdomain(const char* domainname, const char* dirname);

#endif
