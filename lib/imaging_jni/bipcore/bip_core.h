// Interface of libbipcore, the outside library that runs the Basic Imaging
// Profile in both roles (initiator and responder) and exchanges stack
// messages with the stack server.
//
// Every record is passed by address, belongs to the caller and is valid only
// during the call. Integers are in the target's byte order; strings inside
// records are byte strings that fill their field without a terminator when
// they are as long as the field.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ilm_message.h"

// A Bluetooth device address, in the order bip_util_reverse_array produces
// from the text order of bip_util_convert_string2array.
#define BIP_BDADDR_SIZE 6
typedef struct BdAddr {
  uint8_t addr[BIP_BDADDR_SIZE];
} BdAddr;

// Path buffers (root folder, access path, new object name).
#define BIP_PATH_BUFFER_SIZE 256

#define BIP_VERSION_SIZE 10
#define BIP_ENCODING_SIZE 30
#define BIP_USER_ID_SIZE 20
#define BIP_PASSWORD_SIZE 16
#define BIP_MAX_IMAGE_FORMATS 20

// Image descriptor; also the preferred format of a capability record.
typedef struct ImageDescRecord {
  uint8_t Version[BIP_VERSION_SIZE];
  uint8_t Encoding[BIP_ENCODING_SIZE];
  uint32_t Width;
  uint32_t Height;
  uint32_t Width2;
  uint32_t Height2;
  uint32_t Size;
  uint32_t Transform;
} ImageDescRecord;

// An image to push.
typedef struct ImageObject {
  uint8_t DirName[BIP_PATH_BUFFER_SIZE];
  uint8_t FileName[BIP_PATH_BUFFER_SIZE];
  uint8_t ThumbnailFullPath[BIP_PATH_BUFFER_SIZE];
  uint32_t ObjectSize;
  uint32_t Reserved;
  ImageDescRecord ImageDesc;
} ImageObject;

// An answer to an authentication challenge.
typedef struct AuthRecord {
  uint8_t bAuth;
  uint8_t UserId[BIP_USER_ID_SIZE];
  uint8_t UserIdEnd;
  uint8_t Passwd[BIP_PASSWORD_SIZE];
  uint8_t Pad[2];
} AuthRecord;

// One image format the responder accepts.
typedef struct ImageFormatRecord {
  uint8_t Encoding[BIP_ENCODING_SIZE];
  uint8_t Pad[2];
  uint32_t Width;
  uint32_t Height;
  uint32_t Width2;
  uint32_t Height2;
  uint32_t Size;
} ImageFormatRecord;

// The responder's imaging capabilities.
typedef struct CapabilityRecord {
  ImageDescRecord PreferFormat;
  ImageFormatRecord ImageFormats[BIP_MAX_IMAGE_FORMATS];
  uint32_t NumImageFormats;
} CapabilityRecord;

#define BIP_RECORD_OFFSET(type, field) __builtin_offsetof(type, field)
static_assert(sizeof(BdAddr) == 6, "BdAddr is 6 bytes");
static_assert(sizeof(ImageDescRecord) == 64, "ImageDescRecord is 64 bytes");
static_assert(BIP_RECORD_OFFSET(ImageDescRecord, Version) == 0, "Version");
static_assert(BIP_RECORD_OFFSET(ImageDescRecord, Encoding) == 10, "Encoding");
static_assert(BIP_RECORD_OFFSET(ImageDescRecord, Width) == 40, "Width");
static_assert(BIP_RECORD_OFFSET(ImageDescRecord, Height) == 44, "Height");
static_assert(BIP_RECORD_OFFSET(ImageDescRecord, Width2) == 48, "Width2");
static_assert(BIP_RECORD_OFFSET(ImageDescRecord, Height2) == 52, "Height2");
static_assert(BIP_RECORD_OFFSET(ImageDescRecord, Size) == 56, "Size");
static_assert(BIP_RECORD_OFFSET(ImageDescRecord, Transform) == 60, "Transform");
static_assert(sizeof(ImageObject) == 840, "ImageObject is 840 bytes");
static_assert(BIP_RECORD_OFFSET(ImageObject, DirName) == 0, "DirName");
static_assert(BIP_RECORD_OFFSET(ImageObject, FileName) == 256, "FileName");
static_assert(BIP_RECORD_OFFSET(ImageObject, ThumbnailFullPath) == 512, "ThumbnailFullPath");
static_assert(BIP_RECORD_OFFSET(ImageObject, ObjectSize) == 768, "ObjectSize");
static_assert(BIP_RECORD_OFFSET(ImageObject, Reserved) == 772, "Reserved");
static_assert(BIP_RECORD_OFFSET(ImageObject, ImageDesc) == 776, "ImageDesc");
static_assert(sizeof(AuthRecord) == 40, "AuthRecord is 40 bytes");
static_assert(BIP_RECORD_OFFSET(AuthRecord, bAuth) == 0, "bAuth");
static_assert(BIP_RECORD_OFFSET(AuthRecord, UserId) == 1, "UserId");
static_assert(BIP_RECORD_OFFSET(AuthRecord, UserIdEnd) == 21, "UserId terminator");
static_assert(BIP_RECORD_OFFSET(AuthRecord, Passwd) == 22, "Passwd");
static_assert(BIP_RECORD_OFFSET(AuthRecord, Pad) == 38, "AuthRecord padding");
static_assert(sizeof(ImageFormatRecord) == 52, "ImageFormatRecord is 52 bytes");
static_assert(BIP_RECORD_OFFSET(ImageFormatRecord, Encoding) == 0, "Encoding");
static_assert(BIP_RECORD_OFFSET(ImageFormatRecord, Pad) == 30, "ImageFormatRecord padding");
static_assert(BIP_RECORD_OFFSET(ImageFormatRecord, Width) == 32, "Width");
static_assert(BIP_RECORD_OFFSET(ImageFormatRecord, Height) == 36, "Height");
static_assert(BIP_RECORD_OFFSET(ImageFormatRecord, Width2) == 40, "Width2");
static_assert(BIP_RECORD_OFFSET(ImageFormatRecord, Height2) == 44, "Height2");
static_assert(BIP_RECORD_OFFSET(ImageFormatRecord, Size) == 48, "Size");
static_assert(sizeof(CapabilityRecord) == 1108, "CapabilityRecord is 1108 bytes");
static_assert(BIP_RECORD_OFFSET(CapabilityRecord, PreferFormat) == 0, "PreferFormat");
static_assert(BIP_RECORD_OFFSET(CapabilityRecord, ImageFormats) == 64, "ImageFormats");
static_assert(BIP_RECORD_OFFSET(CapabilityRecord, NumImageFormats) == 1104, "NumImageFormats");

#ifdef __cplusplus
extern "C" {
#endif

// The event callback: an event code, its parameter strings (may be null) and
// their count. The codes and strings are libbipcore's own.
typedef void (*BipEventCallback)(uint8_t event, const char* const* params, uint8_t count);

// Keeps the callback and the socket connected to the stack server, on which
// it sends its requests. Returns 1 when it accepts them; anything else is a
// failure.
int btzem_bip_set_jni_callback(BipEventCallback callback, int apisock);
// Consumes one message from the stack server (msg_id 700 to 839); may call
// the event callback before it returns.
void btzem_bip_handle_message(const IlmMessage* message);

void bip_initiator_enable(void);
void bip_initiator_disable(void);
void bip_initiator_getcapability_request(const BdAddr* addr);
void bip_initiator_disconnect(const BdAddr* addr);
void bip_initiator_pushimage(const BdAddr* addr, const ImageObject* image);
void bip_initiator_pushthumbnail(const BdAddr* addr, const ImageObject* image);
void bip_initiator_auth_response(const AuthRecord* auth);

void bip_responder_enable(const char* root_path);  // BIP_PATH_BUFFER_SIZE bytes
void bip_responder_disable(void);
void bip_responder_disconnect(void);
void bip_responder_auth_response(const AuthRecord* auth);
void bip_responder_authorize_response(int response);
void bip_responder_getcapability_response(int response, const CapabilityRecord* capability);
void bip_responder_access_response(int response, int access, const char* path);  // path buffer
void bip_responder_obj_rename(const char* new_name);                            // path buffer

// Address text ("12:34:56:78:9A:BC") to its BIP_BDADDR_SIZE bytes in text
// order.
void bip_util_convert_string2array(const char* text, uint8_t* out);
// Writes the BIP_BDADDR_SIZE bytes of in, reversed, into out.
void bip_util_reverse_array(uint8_t* out, const uint8_t* in);

#ifdef __cplusplus
}
#endif
