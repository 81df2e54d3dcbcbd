/* Test-only control of the board simulator behind the digitizer and
 * communication stand-ins. Boards are named by their bench link number.
 * Every call returns 0 or VELKSIM_ERR_* unless said otherwise. */
#ifndef VELKSIM_CONTROL_H
#define VELKSIM_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELKSIM_OK 0
#define VELKSIM_ERR_NO_BOARD (-1) /* no board on that link */
#define VELKSIM_ERR_BENCH (-2)    /* bench text or file refused; see velksim_last_error */
#define VELKSIM_ERR_BUSY (-3)     /* a board is open: the bench cannot change */
#define VELKSIM_ERR_ARGUMENT (-4)

/* Replaces the bench: text in the bench-file format (README), or NULL for
 * the built-in default bench. Refused while a board is open. */
int velksim_load_bench_text(const char *text);
int velksim_load_bench_file(const char *path);
/* Text of the last refusal of a bench (empty when none). */
const char *velksim_last_error(void);

/* Seed of every event generator from the next acquisition start on. The
 * default is VELKSIM_SEED from the environment, else 1. A board's run
 * starts are counted from the bench load or this call: the first run takes
 * the seed, each later one a seed drawn from it and the run's number. */
void velksim_set_seed(uint64_t seed);

/* Trigger time tags start at 0 when a run starts, as a board's do. With
 * on != 0 they start 1 ms below the counter wrap from the next acquisition
 * start on (digitizer and front-end boards alike), so that roll-overs come
 * within the first millisecond. */
void velksim_start_time_tags_near_wrap(int on);

/* Board time normally follows the steady clock. A manual clock stands
 * still until advanced, so readouts become repeatable. */
void velksim_use_manual_clock(int on);
void velksim_advance_clock_ns(uint64_t ns);

/* The next VELK_DGTZ_OpenDigitizer2 fails with this code (one shot). */
void velksim_fail_next_open(int code);
/* The n-th register or block call of that board from now on (1 = the next)
 * fails with code; 0 disarms. */
int velksim_fail_comm_call(int link, unsigned n, int code);

/* Status conditions a test can raise. A PLL unlock clears once register
 * 0x8104 has reported it; shutdown clears by writing 0 to 0x81C0 while no
 * channel is over temperature. */
#define VELKSIM_STATUS_PLL_UNLOCK 0x1u
#define VELKSIM_STATUS_ADC_SHUTDOWN 0x2u
/* The PLL stays unlocked, however often 0x8104 reports it, until the next
 * velksim_set_status. */
#define VELKSIM_STATUS_PLL_LOST 0x4u
int velksim_set_status(int link, uint32_t status);
int velksim_set_over_temperature(int link, uint32_t channelMask);

/* The busy bit of the DC-offset serial interface (bit 2 of channel register
 * 0x1n88, channel n below 16) reads set for the next `reads` reads of that
 * register; VELKSIM_BUSY_FOREVER keeps it set, 0 clears it. */
#define VELKSIM_BUSY_FOREVER 0xFFFFFFFFu
int velksim_set_dc_offset_busy(int link, uint32_t channel, uint32_t reads);

/* ADC configuration bytes of a channel (below 16, address below 256), as
 * reached through registers 0x80B4 and 0x1nB8: set one, or read one (its
 * value 0..255, or a negative error). */
int velksim_set_adc_config_byte(int link, uint32_t channel, uint32_t address, uint8_t value);
int velksim_adc_config_byte(int link, uint32_t channel, uint32_t address);

/* The next readout hands out these words before any generated data. */
int velksim_inject_buffer(int link, const uint32_t *words, size_t count);

/* Overwrites flash bytes from the start of a page (page size of the
 * board's flash organisation). */
int velksim_write_flash(int link, uint32_t page, const uint8_t *bytes, size_t count);

/* Analysers (DPP codes 142, 144): overwrite flash bytes from a flash
 * address on, in pages of 256 bytes; hold the flash interface busy (register
 * 0x8500) or free it. Injected buffers, comm faults and the record below
 * reach an analyser on the link as well. */
int velksim_analyser_write_flash(int link, uint32_t address, const uint8_t *bytes, size_t count);
int velksim_analyser_flash_busy(int link, int on);

/* Record of the events the encoders wrote, in buffer order. */
typedef struct VelkSimEvent {
    uint32_t channel;
    uint32_t flags;       /* VELKSIM_EVENT_* */
    uint64_t timeSamples; /* full time counter, in samples */
    uint32_t fineTime;    /* 1/1024 sample, carried where the format has it */
    uint16_t energy;      /* as the decoder reads it (charge, long gate) */
    uint16_t shortEnergy; /* short gate (PSD), else 0 */
    uint32_t samples;     /* trace samples written, 0 without waveforms */
} VelkSimEvent;
#define VELKSIM_EVENT_PILEUP 0x1u
#define VELKSIM_EVENT_SATURATED 0x2u
#define VELKSIM_EVENT_ROLLOVER 0x4u  /* first event of its channel after a wrap */
#define VELKSIM_EVENT_NEUTRON 0x8u   /* drawn from the second PSD population */
#define VELKSIM_EVENT_SOFTWARE 0x10u /* from a software trigger */
/* Analysers: a time record; timeSamples holds its real time in samples. */
#define VELKSIM_EVENT_TIME_RECORD 0x20u
/* Analysers: a special event; timeSamples holds the time it carries. */
#define VELKSIM_EVENT_SPECIAL 0x40u
/* The first event a channel kept after its memory was full (events were
 * lost before it), and an event that carries the trigger counter's step of
 * 1024 triggers (lost ones counted); recorded where the format carries them. */
#define VELKSIM_EVENT_LOST_BEFORE 0x80u
#define VELKSIM_EVENT_TRIGGER_COUNT 0x100u

/* Starts (on != 0) or stops recording; starting empties the record. */
int velksim_record_events(int link, int on);
/* Number of recorded events, or a negative error. */
long velksim_recorded_count(int link);
/* Pointer to the recorded events, valid until the next readout, record
 * change or bench change; NULL without a record. */
const VelkSimEvent *velksim_recorded_events(int link);

#ifdef __cplusplus
}
#endif

#endif
