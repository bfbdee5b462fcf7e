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

#ifdef __cplusplus
}
#endif

#endif /* CONTROLCANFD_H */
