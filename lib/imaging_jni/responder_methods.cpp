// Responder role: enable on a root folder, disable, disconnect, and the
// answers to a remote initiator's requests (authorization, capabilities,
// access to an object, the name of a received object). Each method makes one
// call into libbipcore with its arguments as native values or records.
#include <string.h>

#include "bip_core.h"
#include "bip_jni.h"
#include "java_objects.h"

namespace bipjni {

namespace {

constexpr const char kCapabilityClass[] = "com/korvane/bluetooth/bip/Capability";
constexpr const char kImageDescriptorClass[] = "com/korvane/bluetooth/bip/ImageDescriptor";
constexpr const char kImageFormatClass[] = "com/korvane/bluetooth/bip/ImageFormat";

// A path string into a zero-filled path buffer whose last byte stays 0.
bool fill_path_buffer(const UtfChars& text, char* buffer) {
  memset(buffer, 0, BIP_PATH_BUFFER_SIZE);
  if (!text.ok()) {
    BIP_LOGE("null path");
    return false;
  }
  if (text.copy_to(reinterpret_cast<uint8_t*>(buffer), BIP_PATH_BUFFER_SIZE - 1) < text.length()) {
    BIP_LOGW("path of %d bytes cut to %d", static_cast<int>(text.length()),
             BIP_PATH_BUFFER_SIZE - 1);
  }
  return true;
}

bool fill_prefer_format(JNIEnv* env, jobject descriptor, ImageDescRecord* desc) {
  FieldReader reader(env, descriptor, kImageDescriptorClass);
  UtfChars version(env, reader.get_string("Version"), true);
  UtfChars encoding(env, reader.get_string("Encoding"), true);
  jint height = reader.get_int("Height");
  jint width = reader.get_int("Width");
  jint height2 = reader.get_int("Height2");
  jint width2 = reader.get_int("Width2");
  jint size = reader.get_int("Size");
  jint transform = reader.get_int("Transform");
  if (!reader.ok() || !version.ok() || !encoding.ok()) return false;

  BIP_LOGD("PreferFormat.version: %s", version.c_str());
  version.copy_to(desc->Version, BIP_VERSION_SIZE);
  BIP_LOGD("PreferFormat.encoding: %s", encoding.c_str());
  encoding.copy_to(desc->Encoding, BIP_ENCODING_SIZE);
  desc->Width = static_cast<uint32_t>(width);
  BIP_LOGD("PreferFormat.width: %d", width);
  desc->Width2 = static_cast<uint32_t>(width2);
  BIP_LOGD("PreferFormat.width2: %d", width2);
  desc->Height = static_cast<uint32_t>(height);
  BIP_LOGD("PreferFormat.height: %d", height);
  desc->Height2 = static_cast<uint32_t>(height2);
  BIP_LOGD("PreferFormat.height2: %d", height2);
  desc->Size = static_cast<uint32_t>(size);
  BIP_LOGD("PreferFormat.size: %d", size);
  desc->Transform = static_cast<uint32_t>(transform);
  BIP_LOGD("PreferFormat.transform: %d", transform);
  return true;
}

bool fill_image_format(JNIEnv* env, jobject format, int i, ImageFormatRecord* entry) {
  FieldReader reader(env, format, kImageFormatClass);
  UtfChars encoding(env, reader.get_string("Encoding"), true);
  jint height = reader.get_int("Height");
  jint width = reader.get_int("Width");
  jint height2 = reader.get_int("Height2");
  jint width2 = reader.get_int("Width2");
  jint size = reader.get_int("Size");
  if (!reader.ok() || !encoding.ok()) return false;

  BIP_LOGD("ImageFormats[%d].encoding: %s", i, encoding.c_str());
  encoding.copy_to(entry->Encoding, BIP_ENCODING_SIZE);
  entry->Width = static_cast<uint32_t>(width);
  BIP_LOGD("ImageFormats[%d].width: %d", i, width);
  entry->Width2 = static_cast<uint32_t>(width2);
  BIP_LOGD("ImageFormats[%d].width2: %d", i, width2);
  entry->Height = static_cast<uint32_t>(height);
  BIP_LOGD("ImageFormats[%d].height: %d", i, height);
  entry->Height2 = static_cast<uint32_t>(height2);
  BIP_LOGD("ImageFormats[%d].height2: %d", i, height2);
  entry->Size = static_cast<uint32_t>(size);
  BIP_LOGD("ImageFormats[%d].size: %d", i, size);
  return true;
}

// A Capability to the zero-filled CapabilityRecord. The entries filled are
// bounded by the record's 20 and by the Java array's length; the count
// stored is the number of entries filled, which is the Java value whenever
// that stays within both bounds.
bool fill_capability(JNIEnv* env, jobject capability, CapabilityRecord* record) {
  FieldReader reader(env, capability, kCapabilityClass);
  jint count = reader.get_int("NumImageFormats");
  jobject prefer = reader.get_object("PreferFormat", "Lcom/korvane/bluetooth/bip/ImageDescriptor;");
  if (!reader.ok()) return false;
  bool ok = fill_prefer_format(env, prefer, &record->PreferFormat);
  env->DeleteLocalRef(prefer);
  if (!ok) return false;

  int wanted = count > 0 ? count : 0;
  int filled = 0;
  if (wanted > 0) {
    auto formats = static_cast<jobjectArray>(
        reader.get_object("ImageFormats", "[Lcom/korvane/bluetooth/bip/ImageFormat;"));
    if (formats == nullptr) return false;
    int limit = env->GetArrayLength(formats);
    if (limit > BIP_MAX_IMAGE_FORMATS) limit = BIP_MAX_IMAGE_FORMATS;
    if (wanted > limit) {
      BIP_LOGW("NumImageFormats %d: only %d entries are filled", count, limit);
      wanted = limit;
    }
    for (; filled < wanted; ++filled) {
      jobject format = env->GetObjectArrayElement(formats, filled);
      ok = fill_image_format(env, format, filled, &record->ImageFormats[filled]);
      if (format != nullptr) env->DeleteLocalRef(format);
      if (!ok) break;
    }
    env->DeleteLocalRef(formats);
    if (!ok) return false;
  }
  if (count != filled) BIP_LOGW("NumImageFormats %d stored as %d", count, filled);
  record->NumImageFormats = static_cast<uint32_t>(filled);
  return true;
}

}  // namespace

jboolean biprEnableNative(JNIEnv* env, jobject, jstring root_path) {
  BIP_LOGD("+");
  char path[BIP_PATH_BUFFER_SIZE];
  {
    UtfChars text(env, root_path);
    if (text.ok()) BIP_LOGD("c_rootPath: %s", text.c_str());
    if (!fill_path_buffer(text, path)) return JNI_FALSE;
  }
  bip_responder_enable(path);
  BIP_LOGD("-");
  return JNI_TRUE;
}

jboolean biprDisableNative(JNIEnv*, jobject) {
  BIP_LOGD("+");
  bip_responder_disable();
  BIP_LOGD("-");
  return JNI_TRUE;
}

jboolean biprDisconnectNative(JNIEnv*, jobject) {
  BIP_LOGD("+");
  bip_responder_disconnect();
  BIP_LOGD("-");
  return JNI_TRUE;
}

jboolean biprAuthorizeRspNative(JNIEnv*, jobject, jint response) {
  BIP_LOGD("+");
  bip_responder_authorize_response(response);
  BIP_LOGD("-");
  return JNI_TRUE;
}

jboolean biprGetCapabilityRspNative(JNIEnv* env, jobject, jint response, jobject capability) {
  BIP_LOGD("+");
  CapabilityRecord record;
  memset(&record, 0, sizeof(record));
  if (!fill_capability(env, capability, &record)) {
    BIP_LOGE("incomplete Capability: no answer sent");
    return JNI_FALSE;
  }
  bip_responder_getcapability_response(response, &record);
  BIP_LOGD("-");
  return JNI_TRUE;
}

jboolean biprAccessRspNative(JNIEnv* env, jobject, jint response, jint access, jstring path) {
  BIP_LOGD("+");
  char buffer[BIP_PATH_BUFFER_SIZE];
  {
    UtfChars text(env, path);
    if (text.ok()) BIP_LOGD("c_rootPath: %s", text.c_str());
    if (!fill_path_buffer(text, buffer)) return JNI_FALSE;
  }
  bip_responder_access_response(response, access, buffer);
  BIP_LOGD("-");
  return JNI_TRUE;
}

void biprObjRename(JNIEnv* env, jobject, jstring new_name) {
  BIP_LOGD("+");
  char buffer[BIP_PATH_BUFFER_SIZE];
  UtfChars text(env, new_name);
  if (text.ok()) BIP_LOGD("new name: %s", text.c_str());
  if (!fill_path_buffer(text, buffer)) return;
  bip_responder_obj_rename(buffer);
  BIP_LOGD("-");
}

}  // namespace bipjni
