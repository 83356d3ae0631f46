// The two limits of the platform's property area that libcutils'
// <cutils/properties.h> takes from the C library on the device.
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
