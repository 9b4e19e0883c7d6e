/* SPDX-License-Identifier: MIT */
/* boardlink: the records the board link carries, their command letters and
 * sizes; included by <boardlink/link.h>, which is what programs include. */
#ifndef BOARDLINK_LINK_RECORDS_H
#define BOARDLINK_LINK_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command letters: the `id` byte of a command record. */
enum {
    CMD_WRITE_SETTINGS = '0',
    CMD_READ_SETTINGS = '1',
    CMD_READ_REGISTER = 'r',
    CMD_WRITE_REGISTER = 'w',
    CMD_WRITE_BURST_SINGLE = 'a',
    CMD_WRITE_BURST_FIRST = 'x',
    CMD_WRITE_BURST_MIDDLE = 'y',
    CMD_WRITE_BURST_LAST = 'z',
    CMD_READ_BURST_SINGLE = 'p',
    CMD_READ_BURST_FIRST = 's',
    CMD_READ_BURST_MIDDLE = 't',
    CMD_READ_BURST_LAST = 'u'
};

/* Host to board: 604 bytes. Only the first len_msb * 256 + len_lsb payload
 * bytes (at most 600) are sent. */
struct command_record {
    uint8_t id;      /* a CMD_ letter */
    uint8_t len_msb; /* payload length, high byte */
    uint8_t len_lsb; /* payload length, low byte */
    uint8_t address; /* register address; 0 for the settings commands */
    uint8_t payload[600];
};

/* Board to host: 1732 bytes. */
struct answer_record {
    uint8_t id;      /* an answer letter: '0', '1', 'a' to 'j', 'l' to 'z' */
    uint8_t len_msb; /* payload length, high byte */
    uint8_t len_lsb; /* payload length, low byte */
    uint8_t status;  /* command status; the settings read accepts only LINK_STATUS_DONE */
    uint8_t payload[1728];
};

typedef struct command_record command_record;
typedef struct answer_record answer_record;

/* The payload length a record's header gives (len_msb * 256 + len_lsb). */
static inline unsigned link_record_length(uint8_t len_msb, uint8_t len_lsb) {
    return (unsigned)len_msb * 256U + len_lsb;
}

enum {
    LINK_COMMAND_PAYLOAD_MAX = 600, /* sizeof command_record.payload */
    LINK_ANSWER_PAYLOAD_MAX = 1728, /* sizeof answer_record.payload */
    LINK_BURST_MAX = 65535,         /* the largest burst, in bytes */
    LINK_STATUS_DONE = 1            /* the status of a command the board carried out */
};

#ifdef __cplusplus
}
#endif

#endif /* BOARDLINK_LINK_RECORDS_H */
