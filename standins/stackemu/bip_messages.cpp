// The imaging profile's requests, as the libbipcore stand-in sends them on
// its unbound apisock. Requests that expect a confirmation are answered with
// result 0 (success), sent to the imaging socket "bt.ext.adp.bip.mr2" where
// the event loop of libimaging_jni receives it.
#include "../bipcore/bipcore_messages.h"
#include "emu.h"
#include "stack_server.h"

namespace {

void confirm(emu::Context&, const IlmMessage&, size_t, emu::Response& r) {
  emu::put_u8(r, 0, 0);  // result: success
  r.payload_len = 4;
  r.deliver_to = BT_BIP_SOCKET_NAME;
}

const emu::Entry kBipMessages[] = {
    {MSG_ID_BT_BIPI_ENABLE_REQ, MSG_ID_BT_BIPI_ENABLE_CNF, "BIPI_ENABLE", confirm},
    {MSG_ID_BT_BIPI_DISABLE_REQ, MSG_ID_BT_BIPI_DISABLE_CNF, "BIPI_DISABLE", confirm},
    {MSG_ID_BT_BIPI_GET_CAPABILITY_REQ, MSG_ID_BT_BIPI_GET_CAPABILITY_CNF, "BIPI_GET_CAPABILITY",
     confirm},
    {MSG_ID_BT_BIPI_PUSH_IMAGE_REQ, MSG_ID_BT_BIPI_PUSH_IMAGE_CNF, "BIPI_PUSH_IMAGE", confirm},
    {MSG_ID_BT_BIPI_PUSH_THUMBNAIL_REQ, MSG_ID_BT_BIPI_PUSH_THUMBNAIL_CNF, "BIPI_PUSH_THUMBNAIL",
     confirm},
    {MSG_ID_BT_BIPI_DISCONNECT_REQ, MSG_ID_BT_BIPI_DISCONNECT_CNF, "BIPI_DISCONNECT", confirm},
    {MSG_ID_BT_BIPI_AUTH_RSP, 0, "BIPI_AUTH_RSP", nullptr},
    {MSG_ID_BT_BIPR_ENABLE_REQ, MSG_ID_BT_BIPR_ENABLE_CNF, "BIPR_ENABLE", confirm},
    {MSG_ID_BT_BIPR_DISABLE_REQ, MSG_ID_BT_BIPR_DISABLE_CNF, "BIPR_DISABLE", confirm},
    {MSG_ID_BT_BIPR_DISCONNECT_REQ, MSG_ID_BT_BIPR_DISCONNECT_CNF, "BIPR_DISCONNECT", confirm},
    {MSG_ID_BT_BIPR_AUTHORIZE_RSP, 0, "BIPR_AUTHORIZE_RSP", nullptr},
    {MSG_ID_BT_BIPR_GET_CAPABILITY_RSP, 0, "BIPR_GET_CAPABILITY_RSP", nullptr},
    {MSG_ID_BT_BIPR_ACCESS_RSP, 0, "BIPR_ACCESS_RSP", nullptr},
    {MSG_ID_BT_BIPR_OBJ_RENAME_RSP, 0, "BIPR_OBJ_RENAME_RSP", nullptr},
    {MSG_ID_BT_BIPR_AUTH_RSP, 0, "BIPR_AUTH_RSP", nullptr},
};
EMU_REGISTER(kBipMessages);

// The group bounds; the confirmations are named after their requests.
const emu::NameEntry kBipIndications[] = {
    {MSG_ID_BT_BIPI_GROUP_START, "BIPI_GROUP_START"},
    {MSG_ID_BT_BIPR_GROUP_START, "BIPR_GROUP_START"},
    {MSG_ID_BT_BIPR_GROUP_END, "BIPR_GROUP_END"},
};
EMU_REGISTER_NAMES(kBipIndications);

}  // namespace
