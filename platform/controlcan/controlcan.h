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

#ifdef __cplusplus
}
#endif

#endif /* CONTROLCAN_H */
