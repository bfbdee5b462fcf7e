#ifndef CONTROLCANFD_H
#define CONTROLCANFD_H

/* The CAN FD device library's records. Identifier words (can_id) use the
   SocketCAN layout: bits 0-28 identifier, 29 error, 30 remote, 31 extended. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagVORN_Receive_Data {
    uint32_t can_id;
    uint8_t can_dlc; /* 0..8 */
    uint8_t pad[3];
    uint8_t data[8];
    uint64_t timestamp;
} VORN_Receive_Data;

typedef struct tagVORN_ReceiveFD_Data {
    uint32_t can_id;
    uint8_t len;   /* 0..64 */
    uint8_t flags; /* bit 0: bit-rate switch */
    uint8_t reserved[2];
    uint8_t data[64];
    uint64_t timestamp;
} VORN_ReceiveFD_Data;

typedef struct tagVORN_Send_Data {
    uint32_t can_id;
    uint8_t can_dlc;
    uint8_t pad[3];
    uint8_t data[8];
    uint32_t transmitKind;
} VORN_Send_Data;

typedef struct tagVORN_SendFD_Data {
    uint32_t can_id;
    uint8_t len;
    uint8_t flags;
    uint8_t reserved[2];
    uint8_t data[64];
    uint32_t transmitKind;
} VORN_SendFD_Data;

typedef struct tagVORN_Channel_Setup {
    uint32_t channelKind; /* 1: CAN FD */
    uint8_t reserved1[21];
    uint8_t mode;         /* offset 25 */
    uint8_t reserved2[6];
} VORN_Channel_Setup;

#if defined(_WIN32)
#define CCANFD_API __declspec(dllexport)
#else
#define CCANFD_API __attribute__((visibility("default")))
#endif

typedef void* CCANFD_DEVICE;  /* null = no device */
typedef void* CCANFD_CHANNEL; /* null = no channel */

/* The device's property interface: a table of functions. The first entry sets
   a value: path and value are zero-terminated texts, 1 = accepted. */
typedef struct tagCCANFD_PROPERTY {
    uint32_t (*setValue)(const char* path, const char* value);
    /* The value last set for path, or null. */
    const char* (*value)(const char* path);
} CCANFD_PROPERTY;

/* Receive kinds for ccanfd_receive_count. */
#define CCANFD_KIND_CAN 0
#define CCANFD_KIND_CANFD 1

CCANFD_API CCANFD_DEVICE ccanfd_open_device(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);
CCANFD_API uint32_t ccanfd_close_device(CCANFD_DEVICE device);
CCANFD_API CCANFD_PROPERTY* ccanfd_get_property(CCANFD_DEVICE device);
CCANFD_API uint32_t ccanfd_release_property(CCANFD_PROPERTY* property);
CCANFD_API CCANFD_CHANNEL ccanfd_init_channel(CCANFD_DEVICE device, uint32_t channel,
                                              const VORN_Channel_Setup* setup);
CCANFD_API uint32_t ccanfd_start_channel(CCANFD_CHANNEL channel);
/* Frames waiting of one kind. */
CCANFD_API uint32_t ccanfd_receive_count(CCANFD_CHANNEL channel, uint32_t kind);
/* Records stored, oldest first; never blocks (waitMs is accepted for compatibility). */
CCANFD_API uint32_t ccanfd_receive(CCANFD_CHANNEL channel, VORN_Receive_Data* out, uint32_t room,
                                   int32_t waitMs);
CCANFD_API uint32_t ccanfd_receive_fd(CCANFD_CHANNEL channel, VORN_ReceiveFD_Data* out, uint32_t room,
                                      int32_t waitMs);
/* Records accepted for sending; 0 = not sent. CAN FD has no remote frames:
   a remote identifier word is refused. */
CCANFD_API uint32_t ccanfd_transmit(CCANFD_CHANNEL channel, const VORN_Send_Data* frames, uint32_t count);
CCANFD_API uint32_t ccanfd_transmit_fd(CCANFD_CHANNEL channel, const VORN_SendFD_Data* frames,
                                       uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* CONTROLCANFD_H */
