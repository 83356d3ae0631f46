// The PCM and SCO requests of libpcmroute. The caller relies on the response
// identifier only; the answer echoes the first request byte (the SCO accept
// value, or the low byte of the PCM block's length) as its payload byte 0.
#include "emu.h"
#include "stack_server.h"

namespace {

void echo_first_byte(emu::Context&, const IlmMessage& req, size_t, emu::Response& r) {
  emu::put_u8(r, 0, emu::req_u8(req, 0));
  r.payload_len = 4;
}

const emu::Entry kPcmMessages[] = {
    {MSG_ID_BT_PCM_SET_SCO_ACCEPT_REQ, MSG_ID_BT_PCM_SET_SCO_ACCEPT_CNF, "SET_SCO_ACCEPT",
     echo_first_byte},
    {MSG_ID_BT_PCM_SET_PCM_REQ, MSG_ID_BT_PCM_SET_PCM_CNF, "SET_PCM", echo_first_byte},
    {MSG_ID_BT_PCM_SWITCH_PCM_REQ, MSG_ID_BT_PCM_SWITCH_PCM_CNF, "SWITCH_PCM", echo_first_byte},
};
EMU_REGISTER(kPcmMessages);

}  // namespace
