// The dispatcher and its handlers, in-process: every identifier's event,
// data and size, and the handler's log line with its formatted fields.
#include <android/log.h>

#include <vector>

#include "simap_test_util.h"

using bttest::LogCapture;
using simaptest::EventRecorder;
using simaptest::events;
using simaptest::record;

namespace {

// Drives btzem_simap_handle_message with hand-built records and checks what each identifier
// produces, through the log capture and the event recorder. A record comes from record(), gets its
// local-parameter msg_len at data offset 2 and its payload fields through fill(), and then goes to
// the dispatcher. The dispatcher's msg_id line and then the handler's line arrive under this tag.
// Events and log are cleared for each case, so each check counts only that record's output.
// Records that announce too few bytes are dropped with an error line, and identifiers without a
// handler get only the dispatcher's line.
const char kHdl[] = "BTSIMAP_EXT_HDL";

void put8(IlmMessage& m, size_t off, uint8_t v) { m.data[off] = v; }
void put16(IlmMessage& m, size_t off, uint16_t v) { memcpy(&m.data[off], &v, 2); }
void put_msg_len(IlmMessage& m, uint16_t v) { put16(m, 2, v); }

// One payload field, at its data-area offset, little-endian.
struct Put {
  size_t offset;
  size_t width;
  uint32_t value;
};

void fill(IlmMessage& m, const std::vector<Put>& puts) {
  // Copies the first width bytes of each value, so {10, 2, 0xBC} writes bc 00 at offsets 10 and
  // 11.
  for (const Put& p : puts) memcpy(&m.data[p.offset], &p.value, p.width);
}

struct Case {
  uint32_t msg_id;
  std::vector<Put> payload;
  const char* line;
  int event;
  // Serves as both the announced msg_len and the size the event must carry, and counts the 4-byte
  // header: 12 for AUTH_REQ, whose last field, nap, ends at offset 12.
  int size;  // 0: no data pointer
};

const std::vector<Case>& cases() {
  // AUTH_REQ shows the layout: lap is four bytes at offset 4, uap is one byte at 8, and nap is two
  // bytes at 10, printed as eight, two and four hex digits, so 0x12345 shows as 00012345. The APDU
  // request announces 270 bytes: 8 leading bytes plus the 262 request bytes that its apdu_req_len
  // names.
  static const std::vector<Case> all = {
      {2405, {{4, 1, 1}}, "SIMAP ACTIVATE_CNF: result=1\n", 83, 6},
      {2406, {{4, 1, 0}}, "SIMAP DEACTIVATE_CNF: result=0\n", 84, 6},
      {2407, {{4, 4, 0x12345}, {8, 1, 0x0A}, {10, 2, 0xBC}},
       "SIMAP AUTH_REQ: lap=00012345, uap=0a, nap=00bc\n", 88, 12},
      {2409, {{4, 1, 1}, {8, 4, 0x7D1A00}, {12, 1, 0xDA}, {14, 2, 0x1371}},
       "SIMAP CONNECT_IND: cid=1; lap=007d1a00, uap=da, nap=1371\n", 85, 16},
      {2410, {{4, 1, 3}, {5, 1, 2}}, "SIMAP DISCONNECT_CNF: result=3, cid=2\n", 87, 6},
      {2411, {{4, 1, 4}}, "SIMAP DISCONNECT_IND: cid=4\n", 86, 6},
      {2412, {}, "SIM ATR_RSP_SENT\n", 89, 0},
      {2413, {}, "SIM APDU_RSP_SENT\n", 90, 0},
      {2414, {}, "SIM ON_RSP_SENT\n", 91, 0},
      {2415, {}, "SIM OFF_RSP_SENT\n", 92, 0},
      {2416, {}, "SIM RESET_RSP_SENT\n", 93, 0},
      {2417, {{4, 1, 5}}, "SIMAP CARD_STATUS_IND_SENT: status=5\n", 94, 6},
      {2418, {}, "SIM CARD_READER_STATUS_RSP_SENT\n", 95, 0},
      {2419, {}, "SIM SET_TRANSPORT_PROTOCOL_RSP_SENT\n", 96, 0},
      {2420, {{4, 4, 0xFFFFFF}, {8, 1, 0}, {10, 2, 0xFFFF}},
       "SIMAP AUTH_REQ_TIMEOUT_RFCLOSE_IND: lap=00ffffff, uap=00, nap=ffff\n", 97, 12},
      {2422, {}, "SIMAP BT_RESET_IND...\n", 98, 0},
      {2423, {}, "SIM CONNECT_REQ\n", 99, 0},
      {2424, {{4, 1, 1}}, "SIMAP RESET_REQ: transport_protocol_type=1\n", 103, 6},
      // The whole request area announced.
      {2425, {{4, 1, 0}, {6, 2, 262}},
       "SIMAP APDU_REQ: transport_protocol_type=0, apdu_req_len=262\n", 101, 270},
      {2426, {}, "SIM DISCONNECT_REQ\n", 100, 0},
      {2427, {}, "SIM POWER_OFF_REQ\n", 102, 0},
  };
  return all;
}

}  // namespace

TEST(SimapDispatcher, EveryIndicationRaisesItsEventWithItsDataAndLogLine) {
  EventRecorder recorder;
  LogCapture log;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.msg_id);
    events().clear();
    log.clear();
    IlmMessage msg = record(c.msg_id);
    // The block as the stack server sends it: the whole layout, or none.
    put_msg_len(msg, static_cast<uint16_t>(c.size));
    fill(msg, c.payload);
    btzem_simap_handle_message(&msg);

    auto lines = log.with_tag(kHdl);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("btzem_simap_handle_message: msg_id= " + std::to_string(c.msg_id), lines[0].text);
    EXPECT_EQ(c.line, lines[1].text);
    EXPECT_EQ(ANDROID_LOG_INFO, lines[1].priority);

    ASSERT_EQ(1u, events().size());
    EXPECT_EQ(c.event, events()[0].event);
    EXPECT_EQ(c.size, events()[0].size);
    // A sized event points into the record's own data area, and a zero size comes with a null
    // pointer.
    EXPECT_EQ(c.size == 0 ? nullptr : static_cast<const void*>(msg.data), events()[0].data);
  }
  // Every message from 2405 to 2427 but 2408 and 2421 has a case.
  EXPECT_EQ(21u, cases().size());
}

// A handler reads nothing that the record's msg_len does not announce (the
// record would hold an earlier message's bytes there), and an APDU request
// announces no more request bytes than its block and its area hold.
TEST(SimapDispatcher, RecordsThatDoNotCarryWhatIsReadAreDropped) {
  struct Refused {
    uint32_t msg_id;
    uint16_t msg_len;
    uint16_t apdu_req_len;
    const char* line;
  };
  // The request bytes an APDU request carries are msg_len less its 8 leading bytes, capped at the
  // 262 its area holds. So msg_len 15 carries 7 and a length of 8 is refused, while msg_len 2048
  // still carries only 262 and 263 is refused.
  const Refused refused[] = {
      {2405, 0, 0,
       "btzem_simap_handle_activate_cnf: msg_len 0 does not carry the 5 bytes read, record "
       "dropped\n"},
      {2409, 15, 0,
       "btzem_simap_handle_connect_ind: msg_len 15 does not carry the 16 bytes read, record "
       "dropped\n"},
      {2425, 7, 0,
       "btzem_sim_handle_apdu_req: msg_len 7 does not carry the 8 bytes read, record dropped\n"},
      {2425, 15, 8,
       "btzem_sim_handle_apdu_req: apdu_req_len 8 beyond the 7 request bytes carried, record "
       "dropped\n"},
      {2425, 2048, 263,
       "btzem_sim_handle_apdu_req: apdu_req_len 263 beyond the 262 request bytes carried, record "
       "dropped\n"},
  };
  EventRecorder recorder;
  LogCapture log;
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.line);
    log.clear();
    IlmMessage msg = record(c.msg_id);
    put_msg_len(msg, c.msg_len);
    put16(msg, 6, c.apdu_req_len);
    btzem_simap_handle_message(&msg);
    auto lines = log.with_tag(kHdl);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(ANDROID_LOG_ERROR, lines[1].priority);
    EXPECT_EQ(c.line, lines[1].text);
  }
  // This is checked once, after the loop: none of the refused records raised an event.
  EXPECT_TRUE(events().empty());
}

TEST(SimapDispatcher, IdentifiersWithoutAHandlerAreLoggedOnly) {
  EventRecorder recorder;
  LogCapture log;
  for (uint32_t id : {2408u, 2421u, 2404u, 2428u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    log.clear();
    IlmMessage msg = record(id);
    btzem_simap_handle_message(&msg);
    // Lines from all tags are counted, so an unknown identifier yields the dispatcher's line and
    // nothing from any other site.
    auto lines = log.lines();
    ASSERT_EQ(1u, lines.size());
    // The identifier is logged as a signed int, so 0xFFFFFFFF shows as -1.
    EXPECT_EQ("btzem_simap_handle_message: msg_id= " + std::to_string(static_cast<int>(id)),
              lines[0].text);
  }
  EXPECT_TRUE(events().empty());
}

TEST(SimapDispatcher, WithoutACallbackTheEventIsDroppedAndLogged) {
  btzem_simap_register_mmi_callback_req(nullptr);
  LogCapture log;
  IlmMessage msg = record(2409);
  // The payload is left unfilled, so the handler logs its line with zero fields before it reports
  // the event it could not raise.
  put_msg_len(msg, sizeof(SimapConnectIndData));
  btzem_simap_handle_message(&msg);
  EXPECT_TRUE(log.has(kHdl, ANDROID_LOG_INFO,
                      "SIMAP CONNECT_IND: cid=0; lap=00000000, uap=00, nap=0000\n"));
  EXPECT_TRUE(log.has(kHdl, ANDROID_LOG_ERROR,
                      "btzem_simap_handle_connect_ind: no MMI callback registered, event 85 not "
                      "raised\n"));
}

TEST(SimapDispatcher, HandlersCanBeCalledDirectly) {
  EventRecorder recorder;
  LogCapture log;
  IlmMessage msg = record(0);  // handlers do not look at msg_id
  put_msg_len(msg, sizeof(SimResetReqData));
  put8(msg, 4, 2);
  btzem_sim_handle_reset_req(&msg);
  btzem_sim_handle_power_off_req(nullptr);  // no payload: the record is not read
  ASSERT_EQ(2u, events().size());
  EXPECT_EQ(SIM_EVENT_RESET_REQ, events()[0].event);
  EXPECT_EQ(2, events()[0].bytes[4]);
  EXPECT_EQ(SIM_EVENT_POWER_OFF_REQ, events()[1].event);

  // Null records raise nothing, so the count stays at the two events above.
  btzem_simap_handle_message(nullptr);
  btzem_simap_handle_auth_req(nullptr);
  EXPECT_EQ(2u, events().size()) << "no record, no event";
}
