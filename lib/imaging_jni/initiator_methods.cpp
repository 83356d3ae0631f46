// Initiator role: enable, disable, capability request, push of images and
// thumbnails, disconnect, and the authentication answer both roles share.
// Each method turns its Java arguments into a native record and makes one
// call into libbipcore; outcomes arrive later as events.
#include <string.h>

#include "bip_core.h"
#include "bip_jni.h"
#include "java_objects.h"
#include "role_method.h"

namespace bipjni {

namespace {

constexpr const char kBipImageClass[] = "com/korvane/bluetooth/bip/BipImage";
constexpr const char kAuthInfoClass[] = "com/korvane/bluetooth/bip/AuthInfo";
// "12:34:56:78:9A:BC": no text of a 6-byte address is longer.
constexpr size_t kMaxAddressText = 17;

// A path field keeps its last byte 0, so a longer string is cut to 255 bytes.
void copy_path(const UtfChars& text, uint8_t* field, const char* name) {
  if (text.copy_to(field, BIP_PATH_BUFFER_SIZE - 1) < text.length()) {
    BIP_LOGW("%s of %d bytes cut to %d", name, static_cast<int>(text.length()),
             BIP_PATH_BUFFER_SIZE - 1);
  }
}

// The Java address text to a BdAddr: libbipcore converts the text to bytes
// in text order, then reverses them.
bool getExtBDADDR(JNIEnv* env, jstring address, BdAddr* bdaddr) {
  if (address == nullptr) {
    BIP_LOGE("null address");
    return false;
  }
  uint8_t text_order[BIP_BDADDR_SIZE] = {0};
  {
    UtfChars text(env, address);
    if (!text.ok()) return false;
    BIP_LOGD("c_bdaddr: %s", text.c_str());
    if (text.length() > kMaxAddressText) {
      BIP_LOGE("address text of %d bytes is too long", static_cast<int>(text.length()));
      return false;
    }
    bip_util_convert_string2array(text.c_str(), text_order);
  }
  bip_util_reverse_array(bdaddr->addr, text_order);
  return true;
}

// A BipImage to the zero-filled ImageObject.
bool getExtImageObject(JNIEnv* env, jobject image, ImageObject* obj) {
  FieldReader reader(env, image, kBipImageClass);
  UtfChars dir_name(env, reader.get_string("DirName"), true);
  UtfChars file_name(env, reader.get_string("FileName"), true);
  UtfChars version(env, reader.get_string("Version"), true);
  UtfChars encoding(env, reader.get_string("Encoding"), true);
  UtfChars thumbnail(env, reader.get_string("ThumbnailFullPath"), true);
  jint object_size = reader.get_int("ObjectSize");
  const ImageDimensions dim = read_dimensions(&reader);
  if (!reader.ok() || !dir_name.ok() || !file_name.ok() || !version.ok() || !encoding.ok() ||
      !thumbnail.ok()) {
    BIP_LOGE("incomplete BipImage: nothing pushed");
    return false;
  }

  BIP_LOGD("dirname: %s, length:%d", dir_name.c_str(), static_cast<int>(dir_name.length()));
  copy_path(dir_name, obj->DirName, "DirName");
  BIP_LOGD("filename: %s, length:%d", file_name.c_str(), static_cast<int>(file_name.length()));
  copy_path(file_name, obj->FileName, "FileName");
  BIP_LOGD("thumbnailfullpath: %s, length:%d", thumbnail.c_str(),
           static_cast<int>(thumbnail.length()));
  copy_path(thumbnail, obj->ThumbnailFullPath, "ThumbnailFullPath");

  obj->ObjectSize = static_cast<uint32_t>(object_size);
  BIP_LOGD("ObjectSize: %d ImageObject.ObjectSize: %lu", object_size,
           static_cast<unsigned long>(obj->ObjectSize));
  BIP_LOGD("version: %s", version.c_str());
  version.copy_to(obj->ImageDesc.Version, BIP_VERSION_SIZE);
  BIP_LOGD("encoding: %s", encoding.c_str());
  encoding.copy_to(obj->ImageDesc.Encoding, BIP_ENCODING_SIZE);

  ImageDescRecord& desc = obj->ImageDesc;
  desc.Size = static_cast<uint32_t>(object_size);
  BIP_LOGD("ObjectSize: %d ImageObject.ImageDesc.Size: %lu", object_size,
           static_cast<unsigned long>(desc.Size));
  desc.Width = static_cast<uint32_t>(dim.width);
  BIP_LOGD("Width: %d ImageObject.ImageDesc.Width: %lu", dim.width,
           static_cast<unsigned long>(desc.Width));
  desc.Height = static_cast<uint32_t>(dim.height);
  BIP_LOGD("Height: %d ImageObject.ImageDesc.Height: %lu", dim.height,
           static_cast<unsigned long>(desc.Height));
  desc.Width2 = static_cast<uint32_t>(dim.width2);
  BIP_LOGD("Width2: %d ImageObject.ImageDesc.Width2: %lu", dim.width2,
           static_cast<unsigned long>(desc.Width2));
  desc.Height2 = static_cast<uint32_t>(dim.height2);
  BIP_LOGD("Height2: %d ImageObject.ImageDesc.Height2: %lu", dim.height2,
           static_cast<unsigned long>(desc.Height2));
  return true;
}

// The address text to a BdAddr, then the one call of libbipcore with it.
bool with_address(JNIEnv* env, jstring address, void (*call)(const BdAddr*)) {
  BdAddr bdaddr;
  if (!getExtBDADDR(env, address, &bdaddr)) return false;
  call(&bdaddr);
  return true;
}

// Both push methods hand over the same ImageObject, thumbnail path included.
bool push(JNIEnv* env, jstring address, jobject image,
          void (*call)(const BdAddr*, const ImageObject*)) {
  BdAddr bdaddr;
  if (!getExtBDADDR(env, address, &bdaddr)) return false;
  ImageObject obj;
  memset(&obj, 0, sizeof(obj));
  if (!getExtImageObject(env, image, &obj)) return false;
  call(&bdaddr, &obj);
  return true;
}

}  // namespace

jboolean bipiEnableNative(JNIEnv*, jobject) {
  return role_method(BIP_METHOD_SITE, bip_initiator_enable);
}

jboolean bipiDisableNative(JNIEnv*, jobject) {
  return role_method(BIP_METHOD_SITE, bip_initiator_disable);
}

jboolean bipiGetCapabilityReqNative(JNIEnv* env, jobject, jstring address) {
  return role_method(BIP_METHOD_SITE, [&] {
    return with_address(env, address, bip_initiator_getcapability_request);
  });
}

jboolean bipiDisconnectNative(JNIEnv* env, jobject, jstring address) {
  return role_method(BIP_METHOD_SITE,
                     [&] { return with_address(env, address, bip_initiator_disconnect); });
}

jboolean bipiPushImageNative(JNIEnv* env, jobject, jstring address, jobject image) {
  return role_method(BIP_METHOD_SITE,
                     [&] { return push(env, address, image, bip_initiator_pushimage); });
}

jboolean bipiPushThumbnailNative(JNIEnv* env, jobject, jstring address, jobject image) {
  return role_method(BIP_METHOD_SITE,
                     [&] { return push(env, address, image, bip_initiator_pushthumbnail); });
}

jboolean bipAuthRspNative(JNIEnv* env, jobject object, jobject auth_info, jboolean responder) {
  BIP_LOGD("+bip bipAuthRspNative");
  if (native_data_of(env, object) == nullptr) {
    BIP_LOGE("[ERR] nat is null");
    return JNI_FALSE;
  }
  AuthRecord auth;
  memset(&auth, 0, sizeof(auth));
  {
    FieldReader reader(env, auth_info, kAuthInfoClass);
    jboolean b_auth = reader.get_boolean("bAuth");
    UtfChars user_id(env, reader.get_string("UserId"), true);
    UtfChars passwd(env, reader.get_string("Passwd"), true);
    if (!reader.ok() || !user_id.ok() || !passwd.ok()) {
      BIP_LOGE("incomplete AuthInfo: no answer sent");
      return JNI_FALSE;
    }
    auth.bAuth = b_auth ? 1 : 0;
    user_id.copy_to(auth.UserId, BIP_USER_ID_SIZE);
    passwd.copy_to(auth.Passwd, BIP_PASSWORD_SIZE);
  }
  if (responder) {
    bip_responder_auth_response(&auth);
  } else {
    bip_initiator_auth_response(&auth);
  }
  // The fields need not end with a zero byte: print at most their width.
  BIP_LOGD("c_bAuth: %d c_UserId: %.20s c_Passwd: %.16s", auth.bAuth,
           reinterpret_cast<const char*>(auth.UserId), reinterpret_cast<const char*>(auth.Passwd));
  BIP_LOGD("-bip bipAuthRspNative");
  return JNI_TRUE;
}

}  // namespace bipjni
