// The kernel statistics library, as the write-protect probe uses it.
#pragma once

#include <cstdint>

inline constexpr int KSTAT_STRLEN = 31;

// Types of a named value.
inline constexpr unsigned char KSTAT_DATA_CHAR = 0;
inline constexpr unsigned char KSTAT_DATA_INT32 = 1;
inline constexpr unsigned char KSTAT_DATA_UINT32 = 2;
inline constexpr unsigned char KSTAT_DATA_INT64 = 3;
inline constexpr unsigned char KSTAT_DATA_UINT64 = 4;

// One named value of a statistic.
struct kstat_named_t {
    char name[KSTAT_STRLEN];
    unsigned char data_type;
    union {
        char c[16];
        std::int32_t i32;
        std::uint32_t ui32;
        std::int64_t i64;
        std::uint64_t ui64;
    } value;
};

// One statistic, named by module, instance and name.
struct kstat_t {
    char ks_module[KSTAT_STRLEN];
    int ks_instance;
    char ks_name[KSTAT_STRLEN];
    void* ks_data;         // the named values once read; null before
    unsigned int ks_ndata; // number of named values in ks_data
    kstat_t* ks_next;
};

// A handle on the kernel's statistics chain.
struct kstat_ctl_t {
    int kc_chain_id;
    kstat_t* kc_chain;
};

// The library's calls, with C linkage as the library has them.
extern "C" {

// Opens the statistics; a handle, or null with errno set.
kstat_ctl_t* kstat_open();
// Finds a statistic; null or -1 parts match anything. Null (ENOENT) if none.
kstat_t* kstat_lookup(kstat_ctl_t* kc, const char* module, int instance, const char* name);
// Refreshes ks's data (into ks itself when buf is null); the chain id or -1.
int kstat_read(kstat_ctl_t* kc, kstat_t* ks, void* buf);
// Finds a named value in ks's data; null if absent.
void* kstat_data_lookup(kstat_t* ks, const char* name);
// Releases the handle and everything read through it; 0 or -1.
int kstat_close(kstat_ctl_t* kc);

} // extern "C"
