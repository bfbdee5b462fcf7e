#ifndef FAKEUSB_H
#define FAKEUSB_H

/* Control side of the fake libusb: a VORN-1 adapter played in software, for tests
   and benchmarks. All functions are thread-safe. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum fakeusb_call {
    FAKEUSB_INIT,
    FAKEUSB_EXIT,
    FAKEUSB_OPEN,
    FAKEUSB_CLOSE,
    FAKEUSB_KERNEL_DRIVER_ACTIVE,
    FAKEUSB_DETACH_KERNEL_DRIVER,
    FAKEUSB_CLAIM,
    FAKEUSB_RELEASE,
    FAKEUSB_CLEAR_HALT,
    FAKEUSB_CONTROL,
    FAKEUSB_BULK,
    FAKEUSB_ALLOC,
    FAKEUSB_FREE,
    FAKEUSB_SUBMIT,
    FAKEUSB_CANCEL,
    FAKEUSB_HANDLE_EVENTS, /* counted, never logged */
    FAKEUSB_INTERRUPT,
    FAKEUSB_CALL_KINDS
} fakeusb_call;

typedef enum fakeusb_ident {
    FAKEUSB_IDENT_RIGHT,
    FAKEUSB_IDENT_LAST_BYTE_WRONG,
    FAKEUSB_IDENT_SHORT, /* 7 bytes */
    FAKEUSB_IDENT_ERROR  /* the control transfer fails with a pipe error */
} fakeusb_ident;

/* One libusb call as the fake saw it. endpoint: the endpoint of clear-halt, bulk,
   submit and cancel, the interface of claim, release and the kernel-driver calls,
   the request of a control transfer; otherwise -1. */
typedef struct fakeusb_log_entry {
    fakeusb_call call;
    int endpoint;
    int result;
    int length;
    unsigned timeout_ms;
    uint8_t request_type;
    uint16_t value;
    uint16_t index;
} fakeusb_log_entry;

/* One bulk OUT transfer: a command on 0x03 or a frame packet on 0x01 / 0x02. */
typedef struct fakeusb_out_record {
    int endpoint;
    int length;   /* bytes offered */
    int accepted; /* bytes the fake took */
    unsigned timeout_ms;
    uint8_t bytes[64];
} fakeusb_out_record;

typedef struct fakeusb_counters {
    int contexts_alive;
    int handles_alive;
    int transfers_alive;
    int in_flight[2];     /* receive transfers submitted and not yet called back, 0x81 and 0x82 */
    int max_in_flight[2];
    int callback_threads; /* distinct threads that ran completion callbacks */
    uint64_t callbacks;
    uint64_t calls[FAKEUSB_CALL_KINDS];
    uint64_t out_packets[2];      /* whole packets accepted on 0x01 and 0x02 */
    uint64_t generated_frames[2]; /* frames the generator handed to 0x81 and 0x82 */
    uint64_t loopback_frames[2];  /* frames looped to 0x81 and 0x82 */
    uint64_t loopback_dropped;    /* frames sent on a channel the firmware had not started */
    int misuse; /* what real libusb would refuse or crash on: freeing a submitted
                   transfer, closing a handle with transfers in flight, exit with
                   handles open or while another thread handles its events */
} fakeusb_counters;

/* Back to defaults: adapter present, no kernel driver, claim works, right
   identification, nothing injected, loopback and generators off, logs, firmware
   state and counters cleared (the alive counts stay true). */
void fakeusb_reset(void);

void fakeusb_plug(void);
/* Pulls the adapter: transfers in flight complete with LIBUSB_TRANSFER_NO_DEVICE,
   later calls on its handles fail with LIBUSB_ERROR_NO_DEVICE, opening finds nothing. */
void fakeusb_unplug(void);
void fakeusb_set_kernel_driver(int active);
void fakeusb_set_claim_fails(int fails);
void fakeusb_set_ident(fakeusb_ident ident);

/* The next call of this kind (on this endpoint, or any when endpoint is -1) fails
   with error; for alloc and open that means a null result. */
void fakeusb_fail_next(fakeusb_call call, int endpoint, int error);
/* The next bulk OUT transfer on endpoint accepts only bytes bytes and succeeds. */
void fakeusb_short_next_out(int endpoint, int bytes);

/* Frames sent on one channel arrive on the other when the firmware started it. */
void fakeusb_set_loopback(int on);
/* Frames for a started channel (1 or 2): frames_per_second 0 fills each transfer
   as soon as it is submitted; total_frames 0 means no end; packets_per_transfer
   1..16 (16 gives 1024-byte transfers, fewer gives short transfers). Each packet
   carries 3 frames; frame n has id n & 0x1FFFFFFF, extended, 8 bytes holding n. */
void fakeusb_set_generator(int channel, uint32_t frames_per_second, uint64_t total_frames,
                           int packets_per_transfer);
/* The generator's frame n gets identifier first_id + n % id_count, so id_count
   identifiers repeat; id_count 0 (the default, kept by fakeusb_set_generator)
   gives every frame its own, first_id + n. */
void fakeusb_set_generator_ids(int channel, uint32_t id_count, uint32_t first_id);
void fakeusb_stop_generator(int channel);
/* Completes the next receive transfer on endpoint (0x81, 0x82) with these bytes
   and this libusb_transfer_status; 0, or -1 when the queue is full. */
int fakeusb_queue_in(int endpoint, const uint8_t* data, int length, int status);

/* Copies the oldest entries still kept (the last 4096 calls); returns how many. */
int fakeusb_log(fakeusb_log_entry* out, int max);
/* Copies the bulk OUT transfers kept (the last 1024), oldest first. */
int fakeusb_out_log(fakeusb_out_record* out, int max);
void fakeusb_clear_logs(void);

/* Firmware state from the commands it decoded. */
int fakeusb_channel_started(int channel);
int fakeusb_channel_config(int channel, uint8_t config[4]);
int fakeusb_upgrade_requests(void);

void fakeusb_get_counters(fakeusb_counters* out);
/* Waits until endpoint has exactly count receive transfers in flight; 1 when it did. */
int fakeusb_wait_in_flight(int endpoint, int count, unsigned timeout_ms);
/* Synchronous bulk transfers also handle events, as real libusb does (default on). */
void fakeusb_set_sync_handles_events(int on);

#ifdef __cplusplus
}
#endif

#endif /* FAKEUSB_H */
