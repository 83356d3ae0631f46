// The SIM side's requests: exact datagrams and their log lines.
#include <android/log.h>

#include "simap_test_util.h"

using bttest::Datagram;
using bttest::LogCapture;
using simaptest::SimapWire;
using simaptest::slice;

namespace {

// Calls each exported request and checks, byte for byte, the datagram the fixture's server
// receives, together with the line logged under this tag. Each datagram is a 28-byte record header
// followed by the data area. The data area opens with the 4-byte local-parameter header, so each
// request's own fields start at offset 32. Tests that send several requests restart the server
// between them.
const char kApi[] = "BTSIMAP_EXT_API";

// The 28-byte header every request carries: msg_id, src_mod 2, dest_mod 0,
// everything else zero.
void expect_header(const Datagram& d, uint32_t msg_id) {
  ASSERT_GE(d.bytes.size(), 28u);
  std::vector<uint8_t> header(28, 0);
  memcpy(&header[4], &msg_id, 4);
  header[12] = 2;
  // A bare header has no data area to check. Otherwise msg_len counts the whole data area, its own
  // 4 bytes included, so a 34-byte datagram announces 6.
  if (d.bytes.size() > 28) {
    // The local-parameter header: ref_count 1, lp_reserved 0, msg_len.
    EXPECT_EQ(1, d.u8_at(28));
    EXPECT_EQ(0, d.u8_at(29));
    EXPECT_EQ(d.bytes.size() - 28, d.u16_at(30));
  }
  EXPECT_EQ(bttest::hex(header), bttest::hex(slice(d, 0, 28)));
}

std::string text_of(const std::vector<uint8_t>& bytes, size_t n) {
  // Takes the first n bytes as a string, to compare areas that hold printable text.
  return std::string(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

}  // namespace

using SimapRequests = SimapWire;

TEST_F(SimapRequests, NoDataRequestsAreBareHeaders) {
  const std::pair<void (*)(), uint32_t> cases[] = {
      {btzem_simap_activate_req, 2400},
      {btzem_simap_deactivate_req, 2401},
      {btzem_simap_send_status_ind_with_unavailable_req, 2403},
  };
  for (const auto& [request, msg_id] : cases) {
    restart_server();
    request();
    Datagram d = only_datagram();
    // A request without data sends only the record header, with no local-parameter header after
    // it.
    EXPECT_EQ(28u, d.bytes.size()) << msg_id;
    expect_header(d, msg_id);
  }
}

TEST_F(SimapRequests, TwoBytePayloadsAndTheirLogLines) {
  // The auth response and the disconnect request carry a byte and a padding
  // byte; the SIM's disconnect and power-off confirmations a little-endian u16.
  const struct {
    void (*request)();
    uint32_t msg_id;
    const char* payload;
    const char* line;
  } cases[] = {
      {[] { btzem_simap_auth_rsp(1); }, 2402, "01 00", "btzem_simap_auth_rsp: result=1"},
      {[] { btzem_simap_disconnect_req(0xC3); }, 2404, "c3 00",
       "btzem_simap_disconnect_req: discType=195"},
      {[] { btzem_sim_disconnect_cnf(258); }, 2431, "02 01",
       "btzem_sim_disconnect_cnf: result=258"},
      {[] { btzem_sim_power_off_cnf(0xBEEF); }, 2432, "ef be",
       "btzem_sim_power_off_cnf: result=48879"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg_id);
    restart_server();
    LogCapture log;
    c.request();
    Datagram d = only_datagram();
    ASSERT_EQ(34u, d.bytes.size());
    expect_header(d, c.msg_id);
    // The two payload bytes follow the local-parameter header, and a u16 goes little-endian: 258
    // is 02 01 and 0xBEEF is ef be.
    EXPECT_EQ(c.payload, bttest::hex(slice(d, 32, 2)));
    EXPECT_TRUE(log.has(kApi, ANDROID_LOG_INFO, c.line));
  }
}

TEST_F(SimapRequests, ConnectConfirmationCutsTheAtrTo40) {
  // 60 printable bytes and no terminator: the log line may show exactly them.
  std::vector<uint8_t> atr(60);
  for (size_t i = 0; i < atr.size(); ++i) atr[i] = static_cast<uint8_t>('A' + i % 26);
  LogCapture log;
  btzem_sim_connect_cnf(0x0102, 0x11, 0x22, 60, atr.data());
  Datagram d = only_datagram();
  // The size adds up as 28 header bytes, 4 local-parameter bytes, a 2-byte result, one byte each
  // for value1 and value2, a 2-byte atrLen and the 40-byte ATR area: 78.
  ASSERT_EQ(78u, d.bytes.size());
  expect_header(d, 2428);
  EXPECT_EQ("02 01 11 22 28 00", bttest::hex(slice(d, 32, 6))) << "result, values, atrLen 40";
  EXPECT_EQ(text_of(atr, 40), text_of(slice(d, 38, 40), 40));
  EXPECT_TRUE(log.has(kApi, ANDROID_LOG_INFO,
                      "btzem_sim_connect_cnf: result=258,atrLen=60, atr=" + text_of(atr, 60)));
}

TEST_F(SimapRequests, ResetConfirmationKeepsAPaddingByteAndAnEmptyAtr) {
  const uint8_t atr[] = {'X'};
  LogCapture log;
  // A non-null ATR with length 0 copies nothing, so the ATR area stays zero and the log shows an
  // empty ATR.
  btzem_sim_reset_cnf(0, 1, 0, atr);
  Datagram d = only_datagram();
  ASSERT_EQ(78u, d.bytes.size());
  expect_header(d, 2429);
  // The bytes are result 0 as two bytes, then value 1, then zero padding where the connect
  // confirmation puts value2, then atrLen 0.
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 1, 0, 0, 0}), slice(d, 32, 6));
  EXPECT_EQ(std::vector<uint8_t>(40, 0), slice(d, 38, 40));
  EXPECT_TRUE(log.has(kApi, ANDROID_LOG_INFO, "btzem_sim_reset_cnf: result=0,atrLen=0, atr="));
}

TEST_F(SimapRequests, ApduConfirmationCarriesTheResponse) {
  const uint8_t rsp[] = {'O', 'K', '!', '!'};  // only the first two are given
  LogCapture log;
  btzem_sim_apdu_cnf(3, 2, rsp);
  Datagram d = only_datagram();
  ASSERT_EQ(294u, d.bytes.size());
  expect_header(d, 2430);
  // The bytes are result 3, then apduRspLen 2, then O and K. The byte after them stays zero
  // because the area is cleared before the copy.
  EXPECT_EQ("03 00 02 00 4f 4b 00", bttest::hex(slice(d, 32, 7)));
  EXPECT_TRUE(log.has(kApi, ANDROID_LOG_INFO,
                      "btzem_sim_apdu_cnf: result=3,apduRspLen=2, apdu_rsp=OK"));
}

TEST_F(SimapRequests, ApduConfirmationCutsALongResponseTo258) {
  std::vector<uint8_t> rsp(300);
  for (size_t i = 0; i < rsp.size(); ++i) rsp[i] = static_cast<uint8_t>(i + 1);
  LogCapture log;
  btzem_sim_apdu_cnf(0, 300, rsp.data());
  Datagram d = only_datagram();
  ASSERT_EQ(294u, d.bytes.size()) << "the record keeps its 266-byte data area";
  // apduRspLen follows the two result bytes and announces the 258 bytes copied, not the 300
  // passed.
  EXPECT_EQ(258, d.u16_at(34));
  EXPECT_EQ(std::vector<uint8_t>(rsp.begin(), rsp.begin() + 258), slice(d, 36, 258));
  bool logged = false;
  for (const auto& l : log.with_tag(kApi)) {
    logged |= l.text.rfind("btzem_sim_apdu_cnf: result=0,apduRspLen=300, apdu_rsp=", 0) == 0;
  }
  EXPECT_TRUE(logged) << "the line shows the length the caller passed";
}

TEST_F(SimapRequests, InjectedMessageCopiesTheWholeBlock) {
  std::vector<uint8_t> block(100);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xFF - i);
  btzem_simap_inject_message_req(block.data());
  Datagram d = only_datagram();
  // The call takes no length, so the whole 100-byte block is copied.
  ASSERT_EQ(132u, d.bytes.size());
  expect_header(d, 2433);
  EXPECT_EQ(block, slice(d, 32, 100));

  restart_server();
  LogCapture log;
  btzem_simap_inject_message_req(nullptr);
  // The marker message must be the first one the server receives, which shows that the null block
  // sent nothing; the refusal is the only line logged under this tag.
  bt_simap_send_msg(0xFEED, nullptr, 0);
  ASSERT_TRUE(server_->wait_for(1));
  EXPECT_EQ(0xFEEDu, server_->received()[0].msg_id()) << "nothing sent without a block";
  EXPECT_EQ(1u, log.with_tag(kApi).size());
}

TEST(SimapCallback, RegistrationStoresAndReplacesThePointer) {
  btzem_simap_register_mmi_callback_req(simaptest::record_event);
  EXPECT_EQ(&simaptest::record_event, g_SIMAP_MMI_Callback);
  btzem_simap_register_mmi_callback_req(nullptr);
  EXPECT_EQ(nullptr, g_SIMAP_MMI_Callback);
}
