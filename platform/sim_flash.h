/* The simulator's flash accessors' common case, inline: the host page of an
 * access is in the simulated MMU's translation buffer, and the cycle goes
 * straight to the device behind the page; a read of a board's PROM while its
 * chip reads array data is a load from the chip's array and a bus cycle
 * counted. The buffer is the simulator machine part's, exported with C
 * linkage; this header is all that crosses, so its layout is defined here
 * once.
 *
 * Only the simulator's builds of the program's library see it as the
 * accessors: the build defines KVH_FLASH_ACCESSORS as this header's name
 * for those compiles, platform/host.h includes it in place of the
 * accessors' declarations, and kvh_flash_read8/kvh_flash_write8 are then
 * the inline functions at its end. The simulator includes it for the
 * buffers and the hit path, and defines the accessors out of line.
 * The shipped object, and the SPARC configurations that run it, call the
 * machine part's accessors as on the server.
 *
 * Plain C (C99), freestanding: stddef.h and stdint.h only. */
#ifndef KELVANE_PLATFORM_SIM_FLASH_H
#define KELVANE_PLATFORM_SIM_FLASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host pages the buffer holds (the kernel's page size) and its slots:
 * both windows of a board, 2 x 64 pages, each page in a slot of its own. */
enum { KVH_SIM_PAGE_SHIFT = 13, KVH_SIM_PAGE_SIZE = 1 << KVH_SIM_PAGE_SHIFT, KVH_SIM_TLB_ENTRIES = 128 };

/* The virtual clock's time since the machine's boot, in ns (sim/board/clock.h).
 * A read served from memory adds one bus cycle's, the chips' read access
 * time. */
enum { KVH_SIM_BUS_CYCLE_NS = 120 };
extern uint64_t kvh_sim_clock_ns;

/* A board's PROM read from memory: while array is set (its chip reads array
 * data with nothing to report or fault), a read of the chip's offset o is
 * array[o] and one bus cycle; the chip takes it off (array null) on every
 * change of state that ends that. last and step are the board's pacing of
 * polling loops (sim/board/board_prom.h): the chip's offset read last, in
 * either way, since the last write (KVH_SIM_NO_OFFSET after a write), and
 * what a second read of it stands for beyond its bus cycle. A read from
 * memory is never a second one: it reads another offset than last, which
 * starts the pace afresh. */
#define KVH_SIM_NO_OFFSET ((uint32_t)0xFFFFFFFFu)
struct kvh_sim_fast_reads {
    const unsigned char* array;
    uint32_t last;
    uint32_t step; /* ns; a polling loop's pace stops at 50 ms */
};

/* One host page of a board mapping: the device behind it, and the device's
 * offset of the page's first byte less base. For a board's PROM, whose
 * cycles are inline, base is the page's first address; for every other
 * device (the bench's replay), the address a page below it, so that the
 * board's test, one subtraction of base (less than a page: a board's
 * page), fails for it and a second one finds it, and the slot's offset
 * gives the device's offset as it is. A page below is another slot's page,
 * so no address of it looks in this slot. base 0 marks an empty slot, so
 * zeroed memory is an empty buffer: no address lies within two pages of
 * null. Four words, so that a slot is found with a shift and a mask. */
struct kvh_sim_tlb_entry {
    uintptr_t base;
    void* device;                    /* the simulator's BusDevice: a BoardProm where fast is set */
    struct kvh_sim_fast_reads* fast; /* a board's reads from memory; null for every other device */
    uintptr_t offset;                /* the device's offset of an address is offset + (address - base) */
};

/* One buffer for reads, one for writes: a read-only mapping's pages never
 * enter the write buffer, so its stores take the way to the fault. Emptied
 * whenever a window comes or goes, a mapping routes its pages again, or
 * the bus changes. */
struct kvh_sim_tlb_buffers {
    struct kvh_sim_tlb_entry read[KVH_SIM_TLB_ENTRIES];
    struct kvh_sim_tlb_entry write[KVH_SIM_TLB_ENTRIES];
};
extern struct kvh_sim_tlb_buffers kvh_sim_tlb;

/* The cycle of an access to the chip's offset o within the page of e: the
 * board's read or write and the bus cycle's time. */
uint8_t kvh_sim_page_read(const struct kvh_sim_tlb_entry* e, uint32_t o);
void kvh_sim_page_write(const struct kvh_sim_tlb_entry* e, uint32_t o, uint8_t value);
/* The same for any other device's page, at the device's offset o. */
uint8_t kvh_sim_device_read(const struct kvh_sim_tlb_entry* e, uintptr_t o);
void kvh_sim_device_write(const struct kvh_sim_tlb_entry* e, uintptr_t o, uint8_t value);
/* Every other access: the window found, the page translated and put in the
 * buffer, or plain memory outside every window. */
uint8_t kvh_sim_read8_miss(const unsigned char* addr);
void kvh_sim_write8_miss(unsigned char* addr, uint8_t value);

/* The slot a host address's page is kept in. */
static inline struct kvh_sim_tlb_entry* kvh_sim_tlb_slot(struct kvh_sim_tlb_entry* buffer, uintptr_t addr) {
    return &buffer[(addr >> KVH_SIM_PAGE_SHIFT) % KVH_SIM_TLB_ENTRIES];
}

/* kvh_flash_read8: the chip's array byte, the page's board (through
 * page_read, which the caller names: kvh_sim_page_read, inline where the
 * update executables are linked with LTO), another device's page (through
 * device_read, likewise), or the way round by the window. The slot holds
 * a board's page when addr lies less than a page above the slot's base:
 * one subtraction gives the hit and the offset in the page. */
static inline uint8_t kvh_sim_read8_with(const unsigned char* addr,
                                         uint8_t (*page_read)(const struct kvh_sim_tlb_entry*, uint32_t),
                                         uint8_t (*device_read)(const struct kvh_sim_tlb_entry*, uintptr_t)) {
    uintptr_t a = (uintptr_t)addr;
    const struct kvh_sim_tlb_entry* e = kvh_sim_tlb_slot(kvh_sim_tlb.read, a);
    uintptr_t in_page = a - e->base;
    if (in_page < KVH_SIM_PAGE_SIZE) {
        struct kvh_sim_fast_reads* f = e->fast;
        uintptr_t o = e->offset + in_page; /* less than the chip's size */
        /* (Expected: the compiler then keeps the board's cycle off the
         * way of a verification's reads.) */
        if (__builtin_expect(f->array != NULL && (uint32_t)o != f->last, 1)) {
            f->last = (uint32_t)o;
            f->step = KVH_SIM_BUS_CYCLE_NS;
            /* The compiler would load the clock before the tests, as the
             * board's cycle reads it too, then add and store it here; told
             * that the clock may change just here, it adds to it in memory
             * (one instruction on x86). */
            __asm__("" : "+m"(kvh_sim_clock_ns));
            kvh_sim_clock_ns += KVH_SIM_BUS_CYCLE_NS;
            return f->array[o];
        }
        return page_read(e, (uint32_t)o);
    }
    if (in_page < 2 * KVH_SIM_PAGE_SIZE)
        return device_read(e, e->offset + in_page);
    return kvh_sim_read8_miss(addr);
}

static inline uint8_t kvh_sim_read8(const unsigned char* addr) {
    return kvh_sim_read8_with(addr, kvh_sim_page_read, kvh_sim_device_read);
}

/* kvh_flash_write8, likewise. */
static inline void kvh_sim_write8_with(unsigned char* addr, uint8_t value,
                                       void (*page_write)(const struct kvh_sim_tlb_entry*, uint32_t, uint8_t),
                                       void (*device_write)(const struct kvh_sim_tlb_entry*, uintptr_t, uint8_t)) {
    uintptr_t a = (uintptr_t)addr;
    const struct kvh_sim_tlb_entry* e = kvh_sim_tlb_slot(kvh_sim_tlb.write, a);
    uintptr_t in_page = a - e->base;
    if (in_page < KVH_SIM_PAGE_SIZE)
        page_write(e, (uint32_t)(e->offset + in_page), value);
    else if (in_page < 2 * KVH_SIM_PAGE_SIZE)
        device_write(e, e->offset + in_page, value);
    else
        kvh_sim_write8_miss(addr, value);
}

static inline void kvh_sim_write8(unsigned char* addr, uint8_t value) {
    kvh_sim_write8_with(addr, value, kvh_sim_page_write, kvh_sim_device_write);
}

/* The accessors themselves, where the build makes this header theirs. */
#ifdef KVH_FLASH_ACCESSORS
static inline uint8_t kvh_flash_read8(const unsigned char* addr) {
    return kvh_sim_read8(addr);
}
static inline void kvh_flash_write8(unsigned char* addr, uint8_t value) {
    kvh_sim_write8(addr, value);
}
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELVANE_PLATFORM_SIM_FLASH_H */
