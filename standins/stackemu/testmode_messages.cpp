// The factory test-mode requests of libfactorymode.
//
// The emulator keeps test mode in its state ("testmode", 0 or 1; `set
// testmode 1` also sets it): the test-mode request with payload byte 1 turns
// it on and answers with status 1; with byte 0 it is a query and answers
// with the current mode. Power off ends test mode. Switching the server port
// (either way) and power on succeed with status 1; writing the scan mode
// succeeds with status 0. `status REQ BYTE` refuses a step.
#include "emu.h"
#include "stack_server.h"

namespace {

void set_or_query(emu::Context& ctx, const IlmMessage& req, size_t, emu::Response& r) {
  if (emu::req_u8(req, 0) != 0) ctx.set("testmode", 1);
  emu::put_u8(r, 0, static_cast<uint8_t>(ctx.get("testmode") != 0 ? 1 : 0));
  r.payload_len = 4;
}

void switch_port(emu::Context& ctx, const IlmMessage& req, size_t, emu::Response& r) {
  ctx.set("testmode.port", emu::req_u8(req, 0) != 0 ? 1 : 0);
  emu::put_u8(r, 0, 1);  // non-zero: success
  r.payload_len = 4;
}

void power_on(emu::Context& ctx, const IlmMessage&, size_t, emu::Response& r) {
  ctx.set("testmode.power", 1);
  emu::put_u8(r, 0, 1);  // non-zero: success
  r.payload_len = 4;
}

void power_off(emu::Context& ctx, const IlmMessage&, size_t, emu::Response& r) {
  ctx.set("testmode.power", 0);
  ctx.set("testmode", 0);
  r.payload_len = 4;
}

void write_scan_enable(emu::Context&, const IlmMessage&, size_t, emu::Response& r) {
  emu::put_u8(r, 0, 0);  // zero: success
  r.payload_len = 4;
}

const emu::Entry kTestModeMessages[] = {
    {MSG_ID_BT_TESTMODE_SET_REQ, MSG_ID_BT_TESTMODE_SET_CNF, "TESTMODE_SET", set_or_query},
    {MSG_ID_BT_TESTMODE_SWITCH_PORT_REQ, MSG_ID_BT_TESTMODE_SWITCH_PORT_CNF,
     "TESTMODE_SWITCH_PORT", switch_port},
    {MSG_ID_BT_TESTMODE_POWERON_REQ, MSG_ID_BT_TESTMODE_POWERON_CNF, "TESTMODE_POWERON",
     power_on},
    {MSG_ID_BT_TESTMODE_POWEROFF_REQ, MSG_ID_BT_TESTMODE_POWEROFF_CNF, "TESTMODE_POWEROFF",
     power_off},
    {MSG_ID_BT_TESTMODE_WRITE_SCAN_ENABLE_REQ, MSG_ID_BT_TESTMODE_WRITE_SCAN_ENABLE_CNF,
     "TESTMODE_WRITE_SCAN_ENABLE", write_scan_enable},
};
EMU_REGISTER(kTestModeMessages);

}  // namespace
