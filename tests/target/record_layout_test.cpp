// Wire records: size and every field's offset and width, as the peers read
// them. The same table holds on every build (the device's 32-bit ARM and the
// 64-bit host): a record that grows, moves a field or picks up padding from
// a pointer, long or size_t fails here with the record and field named.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "bip_core.h"
#include "btsnoop_format.h"
#include "cust_data.h"
#include "ilm_message.h"
#include "simap_messages.h"
#include "stack_server.h"

namespace {

struct FieldLayout {
  const char* name;
  size_t offset;
  size_t width;
  size_t want_offset;
  size_t want_width;
};

struct RecordLayout {
  const char* name;
  size_t size;
  size_t want_size;
  std::vector<FieldLayout> fields;
};

#define FIELD(rec, field, off, width) \
  FieldLayout { #field, offsetof(rec, field), sizeof(rec::field), off, width }
#define RECORD(rec, size, ...) \
  RecordLayout { #rec, sizeof(rec), size, {__VA_ARGS__} }

using snifflog::BtsnoopFileHeader;
using snifflog::BtsnoopRecordHeader;

std::vector<RecordLayout> wire_records() {
  return {
      RECORD(IlmMessage, 2076,
             FIELD(IlmMessage, reserved0, 0, 4), FIELD(IlmMessage, msg_id, 4, 4),
             FIELD(IlmMessage, reserved8, 8, 4), FIELD(IlmMessage, src_mod, 12, 4),
             FIELD(IlmMessage, dest_mod, 16, 4), FIELD(IlmMessage, reserved20, 20, 1),
             FIELD(IlmMessage, pad21, 21, 3), FIELD(IlmMessage, reserved24, 24, 4),
             FIELD(IlmMessage, data, 28, 2048)),
      RECORD(BtDeviceAddr, 8,
             FIELD(BtDeviceAddr, lap, 0, 4), FIELD(BtDeviceAddr, uap, 4, 1),
             FIELD(BtDeviceAddr, pad, 5, 1), FIELD(BtDeviceAddr, nap, 6, 2)),
      RECORD(BtsnoopFileHeader, 16,
             FIELD(BtsnoopFileHeader, identification, 0, 8),
             FIELD(BtsnoopFileHeader, version, 8, 4),
             FIELD(BtsnoopFileHeader, datalink, 12, 4)),
      RECORD(BtsnoopRecordHeader, 24,
             FIELD(BtsnoopRecordHeader, full_length, 0, 4),
             FIELD(BtsnoopRecordHeader, included_length, 4, 4),
             FIELD(BtsnoopRecordHeader, flags, 8, 4),
             FIELD(BtsnoopRecordHeader, drops, 12, 4),
             FIELD(BtsnoopRecordHeader, timestamp, 16, 8)),
      // The local-parameter header, then the SIM access data areas that open
      // with it.
      RECORD(IlmLocalHeader, 4,
             FIELD(IlmLocalHeader, ref_count, 0, 1), FIELD(IlmLocalHeader, lp_reserved, 1, 1),
             FIELD(IlmLocalHeader, msg_len, 2, 2)),
      RECORD(SimapByteReqData, 6,
             FIELD(SimapByteReqData, hdr, 0, 4), FIELD(SimapByteReqData, value, 4, 1),
             FIELD(SimapByteReqData, pad, 5, 1)),
      RECORD(SimResultCnfData, 6,
             FIELD(SimResultCnfData, hdr, 0, 4), FIELD(SimResultCnfData, result, 4, 2)),
      RECORD(SimAtrCnfData, 50,
             FIELD(SimAtrCnfData, hdr, 0, 4), FIELD(SimAtrCnfData, result, 4, 2),
             FIELD(SimAtrCnfData, value1, 6, 1), FIELD(SimAtrCnfData, value2, 7, 1),
             FIELD(SimAtrCnfData, atrLen, 8, 2), FIELD(SimAtrCnfData, atr, 10, 40)),
      RECORD(SimApduCnfData, 266,
             FIELD(SimApduCnfData, hdr, 0, 4), FIELD(SimApduCnfData, result, 4, 2),
             FIELD(SimApduCnfData, apduRspLen, 6, 2), FIELD(SimApduCnfData, apdu_rsp, 8, 258)),
      RECORD(SimapInjectReqData, 104,
             FIELD(SimapInjectReqData, hdr, 0, 4), FIELD(SimapInjectReqData, block, 4, 100)),
      RECORD(SimapResultIndData, 6,
             FIELD(SimapResultIndData, hdr, 0, 4), FIELD(SimapResultIndData, result, 4, 1),
             FIELD(SimapResultIndData, pad, 5, 1)),
      RECORD(SimapConnectIndData, 16,
             FIELD(SimapConnectIndData, hdr, 0, 4), FIELD(SimapConnectIndData, cid, 4, 1),
             FIELD(SimapConnectIndData, pad, 5, 3), FIELD(SimapConnectIndData, addr, 8, 8)),
      RECORD(SimapDisconnectCnfData, 6,
             FIELD(SimapDisconnectCnfData, hdr, 0, 4), FIELD(SimapDisconnectCnfData, result, 4, 1),
             FIELD(SimapDisconnectCnfData, cid, 5, 1)),
      RECORD(SimapDisconnectIndData, 6,
             FIELD(SimapDisconnectIndData, hdr, 0, 4), FIELD(SimapDisconnectIndData, cid, 4, 1),
             FIELD(SimapDisconnectIndData, pad, 5, 1)),
      RECORD(SimapAddressIndData, 12,
             FIELD(SimapAddressIndData, hdr, 0, 4), FIELD(SimapAddressIndData, addr, 4, 8)),
      RECORD(SimapCardStatusIndData, 6,
             FIELD(SimapCardStatusIndData, hdr, 0, 4), FIELD(SimapCardStatusIndData, status, 4, 1),
             FIELD(SimapCardStatusIndData, pad, 5, 1)),
      RECORD(SimResetReqData, 6,
             FIELD(SimResetReqData, hdr, 0, 4),
             FIELD(SimResetReqData, transport_protocol_type, 4, 1),
             FIELD(SimResetReqData, pad, 5, 1)),
      RECORD(SimApduReqData, 270,
             FIELD(SimApduReqData, hdr, 0, 4),
             FIELD(SimApduReqData, transport_protocol_type, 4, 1),
             FIELD(SimApduReqData, pad, 5, 1), FIELD(SimApduReqData, apdu_req_len, 6, 2),
             FIELD(SimApduReqData, apdu_req, 8, 262)),
      // The imaging profile library's records.
      RECORD(BdAddr, 6, FIELD(BdAddr, addr, 0, 6)),
      RECORD(ImageDescRecord, 64,
             FIELD(ImageDescRecord, Version, 0, 10), FIELD(ImageDescRecord, Encoding, 10, 30),
             FIELD(ImageDescRecord, Width, 40, 4), FIELD(ImageDescRecord, Height, 44, 4),
             FIELD(ImageDescRecord, Width2, 48, 4), FIELD(ImageDescRecord, Height2, 52, 4),
             FIELD(ImageDescRecord, Size, 56, 4), FIELD(ImageDescRecord, Transform, 60, 4)),
      RECORD(ImageObject, 840,
             FIELD(ImageObject, DirName, 0, 256), FIELD(ImageObject, FileName, 256, 256),
             FIELD(ImageObject, ThumbnailFullPath, 512, 256),
             FIELD(ImageObject, ObjectSize, 768, 4), FIELD(ImageObject, Reserved, 772, 4),
             FIELD(ImageObject, ImageDesc, 776, 64)),
      RECORD(AuthRecord, 40,
             FIELD(AuthRecord, bAuth, 0, 1), FIELD(AuthRecord, UserId, 1, 20),
             FIELD(AuthRecord, UserIdEnd, 21, 1), FIELD(AuthRecord, Passwd, 22, 16),
             FIELD(AuthRecord, Pad, 38, 2)),
      RECORD(ImageFormatRecord, 52,
             FIELD(ImageFormatRecord, Encoding, 0, 30), FIELD(ImageFormatRecord, Pad, 30, 2),
             FIELD(ImageFormatRecord, Width, 32, 4), FIELD(ImageFormatRecord, Height, 36, 4),
             FIELD(ImageFormatRecord, Width2, 40, 4), FIELD(ImageFormatRecord, Height2, 44, 4),
             FIELD(ImageFormatRecord, Size, 48, 4)),
      RECORD(CapabilityRecord, 1108,
             FIELD(CapabilityRecord, PreferFormat, 0, 64),
             FIELD(CapabilityRecord, ImageFormats, 64, 1040),
             FIELD(CapabilityRecord, NumImageFormats, 1104, 4)),
  };
}

}  // namespace

TEST(RecordLayout, SizesAndOffsetsAreTheWireFormat) {
  for (const RecordLayout& rec : wire_records()) {
    SCOPED_TRACE(rec.name);
    EXPECT_EQ(rec.want_size, rec.size) << rec.name << " size";
    size_t end = 0;
    for (const FieldLayout& f : rec.fields) {
      EXPECT_EQ(f.want_offset, f.offset) << rec.name << "." << f.name << " offset";
      EXPECT_EQ(f.want_width, f.width) << rec.name << "." << f.name << " width";
      // The table lists every field in order, padding included: no gap the
      // compiler could fill differently on another target.
      EXPECT_EQ(end, f.offset) << rec.name << "." << f.name << " follows a gap";
      end = f.offset + f.width;
    }
    EXPECT_EQ(rec.size, end) << rec.name << " ends in padding";
  }
}

// The header fields land on the bytes the stack server reads, in the
// device's little-endian order.
TEST(RecordLayout, IlmHeaderBytesOnTheWire) {
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_id = 0x01020304;
  msg.src_mod = MOD_EXTERNAL;
  msg.dest_mod = MOD_BT_STACK;
  ilm_set_local_header(&msg, 0x0C08);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&msg);
  const uint8_t want[] = {0, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 8, 0x0C};
  EXPECT_EQ(0, memcmp(want, bytes, sizeof(want)));
  EXPECT_EQ(bytes + 32, ilm_payload(&msg));
}

TEST(RecordLayout, DeviceAddressKeepsItsPaddingByte) {
  BtDeviceAddr addr;
  memset(&addr, 0xEE, sizeof(addr));
  addr.lap = 0x00563412;
  addr.uap = 0x78;
  addr.nap = 0xBC9A;
  const uint8_t want[] = {0x12, 0x34, 0x56, 0x00, 0x78, 0xEE, 0x9A, 0xBC};
  EXPECT_EQ(0, memcmp(want, &addr, sizeof(want)));
}

// The tables of libcustdata are read in place, not sent: their layout is the
// C ABI of the build, so the pointer-sized fields (names, CustValue) are 4
// bytes on the device and 8 on the host, and a vendor's libcustdata built
// for the device must agree with the 32-bit column.
TEST(RecordLayout, CustomizationTablesFollowThePointerWidth) {
  const bool ilp32 = sizeof(void*) == 4;
  EXPECT_EQ(sizeof(void*), sizeof(CustValue));
  EXPECT_EQ(ilp32 ? 8u : 16u, sizeof(CustEntry));
  EXPECT_EQ(ilp32 ? 4u : 8u, offsetof(CustEntry, value));
  EXPECT_EQ(ilp32 ? 12u : 24u, sizeof(DevConfigEntry));
  EXPECT_EQ(ilp32 ? 4u : 8u, offsetof(DevConfigEntry, value));
  EXPECT_EQ(ilp32 ? 8u : 16u, offsetof(DevConfigEntry, cid));
  EXPECT_EQ(ilp32 ? 8u : 16u, sizeof(DevCustEntry));
  EXPECT_EQ(ilp32 ? 4u : 8u, offsetof(DevCustEntry, config));
  // A CustValue carries an address as well as a number: both round-trip.
  static const char kText[] = "value";
  CustValue v = reinterpret_cast<CustValue>(kText);
  EXPECT_EQ(kText, reinterpret_cast<const char*>(v));
}
