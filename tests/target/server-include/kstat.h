/* The kernel statistics library (kstat(3KSTAT), libkstat): the handle on the
 * kernel's chain of statistics, a statistic, its named values, and the calls
 * that look one up and read it. */
#ifndef KELVANE_SERVER_KSTAT_H
#define KELVANE_SERVER_KSTAT_H

#include <sys/feature_tests.h>
#include <sys/time.h>
#include <sys/types.h>

/* Room for a module, statistic, class or value name with its NUL. */
#define KSTAT_STRLEN 31

/* A chain's identifier, which changes whenever a statistic comes or goes. */
typedef int kid_t;

/* What ks_data holds (ks_type). */
#define KSTAT_TYPE_RAW 0
#define KSTAT_TYPE_NAMED 1 /* an array of kstat_named_t */
#define KSTAT_TYPE_INTR 2
#define KSTAT_TYPE_IO 3
#define KSTAT_TYPE_TIMER 4

/* The type of a named value (data_type). */
#define KSTAT_DATA_CHAR 0
#define KSTAT_DATA_INT32 1
#define KSTAT_DATA_UINT32 2
#define KSTAT_DATA_INT64 3
#define KSTAT_DATA_UINT64 4

/* One statistic of the chain, known by module, instance and name. */
typedef struct kstat {
    hrtime_t ks_crtime; /* when it was made */
    struct kstat* ks_next;
    kid_t ks_kid;
    char ks_module[KSTAT_STRLEN];
    uchar_t ks_resv;
    int ks_instance;
    char ks_name[KSTAT_STRLEN];
    uchar_t ks_type; /* KSTAT_TYPE_* */
    char ks_class[KSTAT_STRLEN];
    uchar_t ks_flags;
    void* ks_data; /* what kstat_read read */
    uint_t ks_ndata;
    size_t ks_data_size;
    hrtime_t ks_snaptime; /* when it was read */
} kstat_t;

/* One named value of a KSTAT_TYPE_NAMED statistic. */
typedef struct kstat_named {
    char name[KSTAT_STRLEN];
    uchar_t data_type; /* KSTAT_DATA_*: which member of value holds it */
    union {
        char c[16];
        int32_t i32;
        uint32_t ui32;
        int64_t i64;
        uint64_t ui64;
    } value;
} kstat_named_t;

/* The handle kstat_open gives: the process's copy of the chain. */
typedef struct kstat_ctl {
    kid_t kc_chain_id;
    kstat_t* kc_chain;
    int kc_kd;
} kstat_ctl_t;

/* Opens the kernel statistics; a handle, or a null pointer with errno set. */
kstat_ctl_t* kstat_open(void);
/* Frees the handle and everything read through it; 0, or -1 with errno set. */
int kstat_close(kstat_ctl_t* kc);
/* The statistic ks_module:ks_instance:ks_name of the chain (a null name or an
 * instance of -1 matches any); a null pointer with errno ENOENT when none. */
kstat_t* kstat_lookup(kstat_ctl_t* kc, char* ks_module, int ks_instance, char* ks_name);
/* Reads ksp's data from the kernel into ksp->ks_data (buf null) or buf; the
 * chain's identifier, or -1 with errno set. */
kid_t kstat_read(kstat_ctl_t* kc, kstat_t* ksp, void* buf);
/* The named value called name in ksp's data as last read; a null pointer
 * with errno ENOENT when it has none. */
void* kstat_data_lookup(kstat_t* ksp, char* name);

#endif
