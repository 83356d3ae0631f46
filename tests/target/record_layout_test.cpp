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

#include "btsnoop_format.h"
#include "ilm_message.h"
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
