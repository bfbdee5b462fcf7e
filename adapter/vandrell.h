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

#ifdef __cplusplus
}
#endif

#endif /* VANDRELL_H */
