// Host stand-in for the outside libcustdata: a sample of the customization
// items a Bluetooth stack is tuned with, and a few device models.
//
// Values are plain integers, except the local name, which is the address of
// its text. Every configuration name is also a common name, and every
// configuration array ends with a null-named entry, as libcustcfg expects.
#include "bt_export.h"
#include "cust_data.h"

namespace {

const char kLocalName[] = "Android Bluetooth";
const char kCarKitName[] = "Android Car Audio";

CustEntry g_common[] = {
    {"LocalName", reinterpret_cast<CustValue>(kLocalName)},
    {"ClassOfDevice", 0x5A020C},
    {"PageTimeout", 0x2000},
    {"PageScanInterval", 0x0800},
    {"PageScanWindow", 0x0012},
    {"InquiryScanInterval", 0x1000},
    {"InquiryScanWindow", 0x0012},
    {"LinkSupervisionTimeout", 0x7D00},
    {"SniffMaxInterval", 800},
    {"SniffMinInterval", 400},
    {"MaxAclLinks", 7},
    {"ScoPacketTypes", 0x003F},
    {"SimplePairingDebugMode", 0},
    {"HciUartBaudRate", 3000000},
};
constexpr int kCommonCount = sizeof(g_common) / sizeof(g_common[0]);

// A phone model with a faster UART and a shorter page time-out.
DevConfigEntry g_phone[] = {
    {"PageTimeout", 0x1800, 0},
    {"HciUartBaudRate", 4000000, 0},
    {"MaxAclLinks", 5, 0},
    {nullptr, 0, 0},
};

// A tablet that only changes its class of device.
DevConfigEntry g_tablet[] = {
    {"ClassOfDevice", 0x5A0114, 0},
    {nullptr, 0, 0},
};

// A car head unit tuned item by item: it carries every common name.
DevConfigEntry g_car_kit[] = {
    {"LocalName", reinterpret_cast<CustValue>(kCarKitName), 0},
    {"ClassOfDevice", 0x340408, 0},
    {"PageTimeout", 0x4000, 0},
    {"PageScanInterval", 0x0400, 0},
    {"PageScanWindow", 0x0024, 0},
    {"InquiryScanInterval", 0x0800, 0},
    {"InquiryScanWindow", 0x0024, 0},
    {"LinkSupervisionTimeout", 0x3E80, 0},
    {"SniffMaxInterval", 1600, 0},
    {"SniffMinInterval", 800, 0},
    {"MaxAclLinks", 3, 0},
    {"ScoPacketTypes", 0x0380, 0},
    {"SimplePairingDebugMode", 0, 0},
    {"HciUartBaudRate", 921600, 0},
    {nullptr, 0, 0},
};

DevCustEntry g_devices[] = {
    {"phone-v2", g_phone},
    {"tablet-10", g_tablet},
    {"reference-board", nullptr},  // uses the common values throughout
    {"car-kit", g_car_kit},
};
constexpr int kDeviceCount = sizeof(g_devices) / sizeof(g_devices[0]);

}  // namespace

BT_EXTERN_C BT_EXPORT int getCustTable(CustEntry** table) {
  *table = g_common;
  return kCommonCount;
}

BT_EXTERN_C BT_EXPORT int getDevCustTable(DevCustEntry** table) {
  *table = g_devices;
  return kDeviceCount;
}
