// The kernel's Bluetooth network tunnel device.
//
// Opening the device and issuing BTNIOCNEWUNIT creates a network interface
// "btn<unit>"; the request leaves the unit number in its int argument. Each
// read gives one IP packet the interface sends, each write hands one IP packet
// to the interface; the interface goes when the descriptor is closed.
#pragma once

#include <sys/ioctl.h>

#define BTN_DEVICE_PATH "/dev/btn"
#define BTN_IFNAME_FORMAT "btn%d"
#define BTNIOCNEWUNIT _IOWR('B', 1, int)

static_assert(BTNIOCNEWUNIT == 0xC0044201, "BTNIOCNEWUNIT is the device's request number");
