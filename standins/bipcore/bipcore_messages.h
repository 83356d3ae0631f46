// Stack messages of the libbipcore stand-in. The stand-in sends each
// request on apisock with its record as payload; the stack-server emulator
// confirms the *_REQ requests with the matching *_CNF (payload: u8 result,
// 0 = success) sent to the imaging socket "bt.ext.adp.bip.mr2".
//
// Payloads: the address requests carry the 6-byte BdAddr; the push requests
// the BdAddr, 2 zero bytes and the 840-byte ImageObject; the authentication
// answers the 40-byte AuthRecord; the responder's enable, access and rename
// their 256-byte path buffer (access after two u32: response, access); the
// authorization a u32; the capability answer a u32 and the 1108-byte
// CapabilityRecord.
#pragma once

enum {
  MSG_ID_BT_BIPI_GROUP_START = 700,
  MSG_ID_BT_BIPI_ENABLE_REQ = 701,
  MSG_ID_BT_BIPI_ENABLE_CNF = 702,
  MSG_ID_BT_BIPI_DISABLE_REQ = 703,
  MSG_ID_BT_BIPI_DISABLE_CNF = 704,
  MSG_ID_BT_BIPI_GET_CAPABILITY_REQ = 705,
  MSG_ID_BT_BIPI_GET_CAPABILITY_CNF = 706,
  MSG_ID_BT_BIPI_PUSH_IMAGE_REQ = 707,
  MSG_ID_BT_BIPI_PUSH_IMAGE_CNF = 708,
  MSG_ID_BT_BIPI_PUSH_THUMBNAIL_REQ = 709,
  MSG_ID_BT_BIPI_PUSH_THUMBNAIL_CNF = 710,
  MSG_ID_BT_BIPI_DISCONNECT_REQ = 711,
  MSG_ID_BT_BIPI_DISCONNECT_CNF = 712,
  MSG_ID_BT_BIPI_AUTH_RSP = 713,

  MSG_ID_BT_BIPR_GROUP_START = 770,
  MSG_ID_BT_BIPR_ENABLE_REQ = 771,
  MSG_ID_BT_BIPR_ENABLE_CNF = 772,
  MSG_ID_BT_BIPR_DISABLE_REQ = 773,
  MSG_ID_BT_BIPR_DISABLE_CNF = 774,
  MSG_ID_BT_BIPR_DISCONNECT_REQ = 775,
  MSG_ID_BT_BIPR_DISCONNECT_CNF = 776,
  MSG_ID_BT_BIPR_AUTHORIZE_RSP = 777,
  MSG_ID_BT_BIPR_GET_CAPABILITY_RSP = 779,
  MSG_ID_BT_BIPR_ACCESS_RSP = 781,
  MSG_ID_BT_BIPR_OBJ_RENAME_RSP = 783,
  MSG_ID_BT_BIPR_AUTH_RSP = 785,
  // The stand-in's own, for tests: texts that the remote device sent (names,
  // descriptions), each ended by a zero byte in the payload, as they came.
  MSG_ID_BT_BIPR_PEER_TEXT_IND = 838,
  MSG_ID_BT_BIPR_GROUP_END = 839,
};
