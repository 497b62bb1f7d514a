/* Signals (signal(5), sigaction(2), sigsetops(3C)): the ones the host side
 * ignores, and how it ignores them. */
#ifndef KELVANE_SERVER_SIGNAL_H
#define KELVANE_SERVER_SIGNAL_H

#include <sys/feature_tests.h>

#define SIGINT 2   /* the terminal's interrupt */
#define SIGTERM 15 /* a request to end */
#ifdef _SERVER_POSIX
#define SIGHUP 1   /* the terminal hung up */
#define SIGQUIT 3  /* the terminal's quit */
#define SIGPIPE 13 /* a write to a pipe nobody reads */
#endif
#ifdef _SERVER_XPG4_2
#define SIGXFSZ 31 /* a write past the file size limit */
#endif

/* The disposition that ignores a signal. */
#define SIG_IGN ((void (*)(int))1)

#ifdef _SERVER_POSIX
/* A set of signals. */
typedef struct {
    unsigned int __sigbits[4];
} sigset_t;

/* A signal's disposition as sigaction sets it; the members the host side
 * fills in. */
struct sigaction {
    int sa_flags;
    void (*sa_handler)(int);
    sigset_t sa_mask; /* blocked while the handler runs */
};

/* Makes set empty; 0, or -1 with errno set. */
int sigemptyset(sigset_t* set);
/* Sets sig's disposition to *act (null: leaves it) and stores the old one
 * in *oact (null: not stored); 0, or -1 with errno set. */
int sigaction(int sig, const struct sigaction* act, struct sigaction* oact);
#endif

#endif
