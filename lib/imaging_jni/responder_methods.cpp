// Responder role: enable on a root folder, disable, disconnect, and the
// answers to a remote initiator's requests (authorization, capabilities,
// access to an object, the name of a received object). Each method makes one
// call into libbipcore with its arguments as native values or records.
#include <string.h>

#include "bip_core.h"
#include "bip_jni.h"
#include "java_objects.h"
#include "role_method.h"

namespace bipjni {

namespace {

// Class paths handed to FieldReader, which looks the class up at every read. A class that cannot
// be found makes the reader's ok() false, and the whole fill fails.
constexpr const char kCapabilityClass[] = "com/korvane/bluetooth/bip/Capability";
constexpr const char kImageDescriptorClass[] = "com/korvane/bluetooth/bip/ImageDescriptor";
constexpr const char kImageFormatClass[] = "com/korvane/bluetooth/bip/ImageFormat";

// A path string into a zero-filled path buffer whose last byte stays 0.
bool fill_path_buffer(const UtfChars& text, char* buffer) {
  // Zeroing the whole buffer first means a shorter path is already terminated, and a null path
  // leaves an empty buffer.
  memset(buffer, 0, BIP_PATH_BUFFER_SIZE);
  if (!text.ok()) {
    BIP_LOGE("null path");
    return false;
  }
  // The copy stops one byte short of the buffer, so the final byte stays 0. A longer path is cut,
  // not refused: with a 16-byte buffer, say, a 20-byte path keeps its first 15 bytes and is still
  // used.
  if (text.copy_to(reinterpret_cast<uint8_t*>(buffer), BIP_PATH_BUFFER_SIZE - 1) < text.length()) {
    BIP_LOGW("path of %d bytes cut to %d", static_cast<int>(text.length()),
             BIP_PATH_BUFFER_SIZE - 1);
  }
  return true;
}

bool fill_prefer_format(JNIEnv* env, jobject descriptor, ImageDescRecord* desc) {
  // Every field is read before any check. Once a read fails, the reader's ok() stays false, so the
  // one test below covers all of them. The strings own their local references and delete them when
  // this function returns.
  FieldReader reader(env, descriptor, kImageDescriptorClass);
  UtfChars version(env, reader.get_string("Version"), true);
  UtfChars encoding(env, reader.get_string("Encoding"), true);
  const ImageDimensions dim = read_dimensions(&reader);
  jint size = reader.get_int("Size");
  jint transform = reader.get_int("Transform");
  if (!reader.ok() || !version.ok() || !encoding.ok()) return false;

  BIP_LOGD("PreferFormat.version: %s", version.c_str());
  // copy_to writes no terminator. A value as wide as the field fills it with no 0 after it, and a
  // shorter one is followed by the zeros the caller put in the record.
  version.copy_to(desc->Version, BIP_VERSION_SIZE);
  BIP_LOGD("PreferFormat.encoding: %s", encoding.c_str());
  encoding.copy_to(desc->Encoding, BIP_ENCODING_SIZE);
  // Negative Java values wrap in the cast, so -1 is stored as 0xFFFFFFFF.
  desc->Width = static_cast<uint32_t>(dim.width);
  BIP_LOGD("PreferFormat.width: %d", dim.width);
  desc->Width2 = static_cast<uint32_t>(dim.width2);
  BIP_LOGD("PreferFormat.width2: %d", dim.width2);
  desc->Height = static_cast<uint32_t>(dim.height);
  BIP_LOGD("PreferFormat.height: %d", dim.height);
  desc->Height2 = static_cast<uint32_t>(dim.height2);
  BIP_LOGD("PreferFormat.height2: %d", dim.height2);
  desc->Size = static_cast<uint32_t>(size);
  BIP_LOGD("PreferFormat.size: %d", size);
  desc->Transform = static_cast<uint32_t>(transform);
  BIP_LOGD("PreferFormat.transform: %d", transform);
  return true;
}

// i only labels the log lines; entry is the slot the caller picked.
bool fill_image_format(JNIEnv* env, jobject format, int i, ImageFormatRecord* entry) {
  FieldReader reader(env, format, kImageFormatClass);
  UtfChars encoding(env, reader.get_string("Encoding"), true);
  const ImageDimensions dim = read_dimensions(&reader);
  jint size = reader.get_int("Size");
  if (!reader.ok() || !encoding.ok()) return false;

  BIP_LOGD("ImageFormats[%d].encoding: %s", i, encoding.c_str());
  encoding.copy_to(entry->Encoding, BIP_ENCODING_SIZE);
  entry->Width = static_cast<uint32_t>(dim.width);
  BIP_LOGD("ImageFormats[%d].width: %d", i, dim.width);
  entry->Width2 = static_cast<uint32_t>(dim.width2);
  BIP_LOGD("ImageFormats[%d].width2: %d", i, dim.width2);
  entry->Height = static_cast<uint32_t>(dim.height);
  BIP_LOGD("ImageFormats[%d].height: %d", i, dim.height);
  entry->Height2 = static_cast<uint32_t>(dim.height2);
  BIP_LOGD("ImageFormats[%d].height2: %d", i, dim.height2);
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
  // The descriptor is read with a reader of its own class. Its local reference is deleted whatever
  // the outcome, before any early return.
  bool ok = fill_prefer_format(env, prefer, &record->PreferFormat);
  env->DeleteLocalRef(prefer);
  if (!ok) return false;

  // A zero or negative NumImageFormats reads no array at all, so a null ImageFormats then passes,
  // and 0 is stored.
  int wanted = count > 0 ? count : 0;
  int filled = 0;
  if (wanted > 0) {
    auto formats = static_cast<jobjectArray>(
        reader.get_object("ImageFormats", "[Lcom/korvane/bluetooth/bip/ImageFormat;"));
    if (formats == nullptr) return false;
    // The bound is the smaller of the array's length and the record's capacity: NumImageFormats 5
    // with a 3-element array fills 3 entries and stores 3.
    int limit = env->GetArrayLength(formats);
    if (limit > BIP_MAX_IMAGE_FORMATS) limit = BIP_MAX_IMAGE_FORMATS;
    if (wanted > limit) {
      BIP_LOGW("NumImageFormats %d: only %d entries are filled", count, limit);
      wanted = limit;
    }
    for (; filled < wanted; ++filled) {
      // A null element makes fill_image_format fail, which ends the loop. Entries already filled
      // stay in the record, but the call returns false.
      jobject format = env->GetObjectArrayElement(formats, filled);
      ok = fill_image_format(env, format, filled, &record->ImageFormats[filled]);
      if (format != nullptr) env->DeleteLocalRef(format);
      if (!ok) break;
    }
    env->DeleteLocalRef(formats);
    if (!ok) return false;
  }
  // The stored count never exceeds the entries filled; for example, NumImageFormats -2 is logged
  // and stored as 0.
  if (count != filled) BIP_LOGW("NumImageFormats %d stored as %d", count, filled);
  record->NumImageFormats = static_cast<uint32_t>(filled);
  return true;
}

// A path argument into a path buffer, its text logged as the method's
// "c_rootPath" line. The string is released before the buffer is used.
bool path_argument(const MethodSite& method, JNIEnv* env, jstring path, char* buffer) {
  // Without own_ref, the caller's argument reference is left alone; only the UTF bytes are
  // released.
  UtfChars text(env, path);
  if (text.ok()) BIP_LOG_FOR(method, ANDROID_LOG_DEBUG, "c_rootPath: %s", text.c_str());
  return fill_path_buffer(text, buffer);
}

}  // namespace

jboolean biprEnableNative(JNIEnv* env, jobject, jstring root_path) {
  const MethodSite method = BIP_METHOD_SITE;
  // role_method logs around the lambda. A false from the lambda returns JNI_FALSE, with nothing
  // passed to libbipcore.
  return role_method(method, [&] {
    char path[BIP_PATH_BUFFER_SIZE];
    if (!path_argument(method, env, root_path, path)) return false;
    bip_responder_enable(path);
    return true;
  });
}

jboolean biprDisableNative(JNIEnv*, jobject) {
  // The pointer overload wraps the call, so these methods always return JNI_TRUE.
  return role_method(BIP_METHOD_SITE, bip_responder_disable);
}

jboolean biprDisconnectNative(JNIEnv*, jobject) {
  return role_method(BIP_METHOD_SITE, bip_responder_disconnect);
}

jboolean biprAuthorizeRspNative(JNIEnv*, jobject, jint response) {
  return role_method(BIP_METHOD_SITE, [&] {
    bip_responder_authorize_response(response);
    return true;
  });
}

jboolean biprGetCapabilityRspNative(JNIEnv* env, jobject, jint response, jobject capability) {
  const MethodSite method = BIP_METHOD_SITE;
  return role_method(method, [&] {
    // The record must start zero-filled, because fill_capability writes strings without
    // terminators and leaves entries past the filled count untouched.
    CapabilityRecord record;
    memset(&record, 0, sizeof(record));
    // An incomplete Capability makes no call into libbipcore and returns JNI_FALSE.
    if (!fill_capability(env, capability, &record)) {
      BIP_LOG_FOR(method, ANDROID_LOG_ERROR, "incomplete Capability: no answer sent");
      return false;
    }
    bip_responder_getcapability_response(response, &record);
    return true;
  });
}

jboolean biprAccessRspNative(JNIEnv* env, jobject, jint response, jint access, jstring path) {
  const MethodSite method = BIP_METHOD_SITE;
  return role_method(method, [&] {
    char buffer[BIP_PATH_BUFFER_SIZE];
    if (!path_argument(method, env, path, buffer)) return false;
    bip_responder_access_response(response, access, buffer);
    return true;
  });
}

// The name is released after libbipcore has taken it.
void biprObjRename(JNIEnv* env, jobject, jstring new_name) {
  const MethodSite method = BIP_METHOD_SITE;
  // The method returns void, so role_method's result is dropped; a null name shows only in the
  // log.
  role_method(method, [&] {
    char buffer[BIP_PATH_BUFFER_SIZE];
    UtfChars text(env, new_name);
    if (text.ok()) BIP_LOG_FOR(method, ANDROID_LOG_DEBUG, "new name: %s", text.c_str());
    if (!fill_path_buffer(text, buffer)) return false;
    bip_responder_obj_rename(buffer);
    return true;
  });
}

}  // namespace bipjni
