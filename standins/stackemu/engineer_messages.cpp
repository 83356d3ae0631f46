// The stack configuration requests of stackctl and logmaskctl.
//
// Answers: the log-mask request succeeds (result 1), the log-file request
// succeeds (result 0), the context inspection returns the filter it was asked
// for, and the link-key request returns a stored key of a sample device.
#include "emu.h"
#include "stack_server.h"

namespace {

void set_log_mask(emu::Context&, const IlmMessage&, size_t, emu::Response& r) {
  emu::put_u8(r, 0, 1);  // non-zero: success
  r.payload_len = 4;
}

void log_to_file(emu::Context&, const IlmMessage&, size_t, emu::Response& r) {
  emu::put_u8(r, 0, 0);  // zero: success
  r.payload_len = 4;
}

void inspect_context(emu::Context&, const IlmMessage& req, size_t, emu::Response& r) {
  emu::put_u32(r, 0, emu::req_u32(req, 0));
  r.payload_len = 4;
}

void get_link_key(emu::Context&, const IlmMessage&, size_t, emu::Response& r) {
  emu::put_u8(r, 0, 1);           // result
  emu::put_u32(r, 12, 0x5A020C);  // class of device: phone, smartphone
  emu::put_u32(r, 16, 4);         // key type: unauthenticated P-256
  emu::put_u8(r, 40, 1);          // stored persistently
  r.payload_len = 44;
}

const emu::Entry kEngineerMessages[] = {
    {MSG_ID_BT_ENGINEER_INSPECT_CONTEXT_REQ, MSG_ID_BT_ENGINEER_INSPECT_CONTEXT_CNF,
     "INSPECT_CONTEXT", inspect_context},
    {MSG_ID_BT_ENGINEER_MANUAL_DUMP_REQ, 0, "MANUAL_DUMP", nullptr},
    {MSG_ID_BT_ENGINEER_SET_LOG_MASK_REQ, MSG_ID_BT_ENGINEER_SET_LOG_MASK_CNF, "SET_LOG_MASK",
     set_log_mask},
    {MSG_ID_BT_ENGINEER_LOG_TO_FILE_REQ, MSG_ID_BT_ENGINEER_LOG_TO_FILE_CNF, "LOG_TO_FILE",
     log_to_file},
    {MSG_ID_BT_ENGINEER_TEST_CMD_REQ, 0, "TEST_CMD", nullptr},
    {MSG_ID_BT_ENGINEER_ALLOW_LINK_REQ, MSG_ID_BT_ENGINEER_ALLOW_LINK_CNF, "ALLOW_LINK", nullptr},
    {MSG_ID_BT_ENGINEER_DISCONNECT_ALL_REQ, MSG_ID_BT_ENGINEER_DISCONNECT_ALL_CNF,
     "DISCONNECT_ALL", nullptr},
    {MSG_ID_BT_ENGINEER_GET_LINK_KEY_REQ, MSG_ID_BT_ENGINEER_GET_LINK_KEY_CNF, "GET_LINK_KEY",
     get_link_key},
};
EMU_REGISTER(kEngineerMessages);

}  // namespace
