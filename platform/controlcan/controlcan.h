#ifndef CONTROLCAN_H
#define CONTROLCAN_H

/* The classic CAN device library's records, as the program exchanges them with it. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Classic CAN frame: the program's common frame record. */
typedef struct _VCI_CAN_OBJ {
    uint32_t id;        /* 11 or 29 bits, no flag bits */
    uint32_t timeStamp;
    uint8_t timeFlag;
    uint8_t sendType;
    uint8_t remoteFlag;
    uint8_t extendedFlag;
    uint8_t dataLength; /* 0..8 */
    uint8_t data[8];
    uint8_t reserved[3];
} VCI_CAN_OBJ;

/* Channel set-up with the two bus-timing bytes. */
typedef struct _VCI_CHANNEL_SETUP {
    uint32_t acceptCode;
    uint32_t acceptMask;
    uint32_t reserved;
    uint8_t filterMode;
    uint8_t timing0;
    uint8_t timing1;
    uint8_t mode;
} VCI_CHANNEL_SETUP;

#if defined(_WIN32)
#define CCAN_API __declspec(dllexport)
#else
#define CCAN_API __attribute__((visibility("default")))
#endif

/* Operations. Every call names the device by type (4) and index (0..4);
   channels are 0 and 1. Status results are 1 on success and 0 on failure. */
CCAN_API uint32_t ccan_open_device(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);
CCAN_API uint32_t ccan_close_device(uint32_t deviceType, uint32_t deviceIndex);
CCAN_API uint32_t ccan_init_channel(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                    const VCI_CHANNEL_SETUP* setup);
CCAN_API uint32_t ccan_start_channel(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
/* Stops a started channel and empties its receive queue; made before close. */
CCAN_API uint32_t ccan_reset_channel(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
/* Frames stored into out (at most room), oldest first; -1 when the channel is
   not started. Never blocks: waitMs is accepted for compatibility. */
CCAN_API int32_t ccan_receive(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                              VCI_CAN_OBJ* out, uint32_t room, int32_t waitMs);
/* Number of frames accepted for sending; 0 = not sent. */
CCAN_API uint32_t ccan_transmit(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                const VCI_CAN_OBJ* frames, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* CONTROLCAN_H */
