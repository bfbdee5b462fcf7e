#ifndef VANDRELL_H
#define VANDRELL_H

/* vandrell: the VORN-1 two-channel USB CAN adapter library. Plain C interface;
   all multi-byte fields are little-endian on the wire. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_VID 0x0483
#define VORN_PID 0x5678

#pragma pack(push, 1)

/* One CAN frame as the adapter carries it; also the element of the receive rings. */
typedef struct vorn_frame {
    uint32_t id;
    uint32_t timestamp;
    uint8_t time_flag;
    uint8_t send_type;
    uint8_t remote_flag;
    uint8_t extern_flag;
    uint8_t data_len;
    uint8_t data[8];
} vorn_frame;

/* The 64-byte unit of both bulk directions. */
typedef struct vorn_packet {
    uint8_t count;
    vorn_frame frames[3];
} vorn_packet;

/* Command packet on endpoint 0x03. */
typedef struct vorn_command {
    uint8_t opcode;
    uint8_t channel;
    uint8_t config[4];
} vorn_command;

/* Bit timing of one channel, copied unchanged into the start command. */
typedef struct vorn_channel_config {
    uint8_t prescaler;
    uint8_t time_seg1;
    uint8_t time_seg2;
    uint8_t sjw;
} vorn_channel_config;

#pragma pack(pop)

#if defined(_WIN32)
#define VORN_API __declspec(dllexport)
#else
#define VORN_API __attribute__((visibility("default")))
#endif

/* Results are non-negative on success and negative on failure; negative values
   other than the library's own codes are libusb error codes. Codes that several
   functions share: */
#define VORN_ERROR_NO_DEVICE (-4)   /* libusb's: the adapter is gone; close and open again */
#define VORN_ERROR_NO_MEMORY (-11)  /* libusb's: an allocation or a thread could not be had */
#define VORN_ERROR_INCOMPLETE (-20) /* a command or frame packet went out only in part */
#define VORN_ERROR_ARGUMENT (-21)   /* vorn_start_channel without a configuration */

/* vorn_open: 0, -1 no libusb or no adapter, -2 claim failed, -3 already open,
   -7 not a VORN-1, VORN_ERROR_NO_MEMORY.
   vorn_close: 0, -3 not open, -1 an error during the teardown (releasing the
   interface, or transfers that would not finish); the library is closed either way.
   vorn_start_channel / vorn_stop_channel: 1, -1 not open, -3 channel not 1 or 2,
   -2 already started / not started, or the command's failure; the channel's state
   changes only when the command went out whole.
   vorn_transmit_frame_ch1/2: count, 0 for count 0, -1 count above 3 or no frames,
   -2 channel not started, VORN_ERROR_INCOMPLETE or a libusb code: nothing counts as sent.
   vorn_receive_frame_ch1/2: records copied, -1 no buffer, VORN_ERROR_NO_DEVICE when
   the ring is empty and the adapter was unplugged.
   vorn_firmware_upgrade: 1, -1 not open, or the command's failure. */
VORN_API int vorn_open(void);
VORN_API int vorn_close(void);
VORN_API int vorn_start_channel(uint8_t channel, const vorn_channel_config* config);
VORN_API int vorn_stop_channel(uint8_t channel);
VORN_API int vorn_transmit_frame_ch1(const vorn_frame* frames, uint8_t count, uint32_t timeout_ms);
VORN_API int vorn_transmit_frame_ch2(const vorn_frame* frames, uint8_t count, uint32_t timeout_ms);
VORN_API int vorn_receive_frame_ch1(vorn_frame* out, uint32_t max);
VORN_API int vorn_receive_frame_ch2(vorn_frame* out, uint32_t max);
VORN_API int vorn_firmware_upgrade(void);

#ifdef __cplusplus
}
#endif

#endif /* VANDRELL_H */
