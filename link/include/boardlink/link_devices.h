/* SPDX-License-Identifier: MIT */
/* boardlink: the serial devices that may be boards, listed without opening
 * any. Included by link.h. */
#ifndef BOARDLINK_LINK_DEVICES_H
#define BOARDLINK_LINK_DEVICES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BOARDLINK_API __attribute__((visibility("default")))
#else
#define BOARDLINK_API
#endif

/* The serial devices that may be boards. */
enum { LINK_DEVICE_PATH_MAX = 4096, LINK_DEVICE_TEXT_MAX = 128 };
struct link_device {
    char path[LINK_DEVICE_PATH_MAX];      /* the device, as link_open takes it */
    char by_id[LINK_DEVICE_PATH_MAX];     /* its name under /dev/serial/by-id, or "" */
    char vendor_id[LINK_DEVICE_TEXT_MAX]; /* the USB device's ids, as sysfs gives them */
    char product_id[LINK_DEVICE_TEXT_MAX];
    char manufacturer[LINK_DEVICE_TEXT_MAX]; /* its strings, as the device gave them */
    char product[LINK_DEVICE_TEXT_MAX];
    char serial[LINK_DEVICE_TEXT_MAX];
};
typedef void (*link_device_visit)(const struct link_device* device, void* context);
/* Calls `visit` once for each ttyACM and ttyUSB device of a USB device that
 * sysfs knows, in name order (ttyACM2 before ttyACM10), however many there
 * are, and returns how many: opening none of them (an open raises DTR, which
 * resets many boards). The strings come from the devices and may hold
 * anything. `device` is valid during the call. */
BOARDLINK_API size_t link_list_devices(link_device_visit visit, void* context);

#ifdef __cplusplus
}
#endif

#endif /* BOARDLINK_LINK_DEVICES_H */
