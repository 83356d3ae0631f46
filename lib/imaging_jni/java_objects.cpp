// Strings and fields of the Java side's objects.
#include "java_objects.h"

#include <string.h>

#include "bip_jni.h"

namespace bipjni {

// A null string, or one whose characters cannot be had, leaves chars_ null, so copy_to copies
// nothing. With own_ref the destructor also deletes the local reference, as for the strings that
// get_string returns.
UtfChars::UtfChars(JNIEnv* env, jstring str, bool own_ref) : env_(env), str_(str), own_ref_(own_ref) {
  if (str_ == nullptr) return;
  chars_ = env_->GetStringUTFChars(str_, nullptr);
  if (chars_ == nullptr) {
    clear_pending_exception(env_, "GetStringUTFChars");
    return;
  }
  length_ = static_cast<size_t>(env_->GetStringUTFLength(str_));
}

UtfChars::~UtfChars() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(str_, chars_);
  if (own_ref_ && str_ != nullptr) env_->DeleteLocalRef(str_);
}

// Copies at most width bytes and adds no terminator; callers compare the count with length() to
// see a cut, e.g. 300 bytes into width 255 copies 255.
size_t UtfChars::copy_to(uint8_t* field, size_t width) const {
  if (chars_ == nullptr) return 0;
  size_t n = length_ < width ? length_ : width;
  memcpy(field, chars_, n);
  return n;
}

// ok_ is set only once the class is found and the object is an instance of it.
FieldReader::FieldReader(JNIEnv* env, jobject object, const char* class_path)
    : env_(env), object_(object), class_path_(class_path) {
  if (object_ == nullptr) {
    BIP_LOGE("null %s object", class_path_);
    return;
  }
  class_ = env_->FindClass(class_path_);
  if (class_ == nullptr) {
    clear_pending_exception(env_, "FindClass");
    BIP_LOGE("unable to find class '%s'", class_path_);
    return;
  }
  if (!env_->IsInstanceOf(object_, class_)) {
    BIP_LOGE("object is not a %s", class_path_);
    return;
  }
  ok_ = true;
}

FieldReader::~FieldReader() {
  if (class_ != nullptr) env_->DeleteLocalRef(class_);
}

// Once ok_ is false, each later read skips JNI and yields 0, false or null. Callers can therefore
// read every field and check ok() once at the end.
jfieldID FieldReader::field(const char* name, const char* signature) {
  if (!ok_) return nullptr;
  jfieldID id = env_->GetFieldID(class_, name, signature);
  if (id == nullptr) {
    clear_pending_exception(env_, "GetFieldID");
    BIP_LOGE("no field %s (%s) in %s", name, signature, class_path_);
    ok_ = false;
  }
  return id;
}

jint FieldReader::get_int(const char* name) {
  jfieldID id = field(name, "I");
  return id != nullptr ? env_->GetIntField(object_, id) : 0;
}

jboolean FieldReader::get_boolean(const char* name) {
  jfieldID id = field(name, "Z");
  return id != nullptr ? env_->GetBooleanField(object_, id) : JNI_FALSE;
}

jobject FieldReader::get_object(const char* name, const char* signature) {
  jfieldID id = field(name, signature);
  if (id == nullptr) return nullptr;
  jobject value = env_->GetObjectField(object_, id);
  // A null object field fails the reader too, so a missing string is never taken as empty.
  if (value == nullptr) {
    BIP_LOGE("%s.%s is null", class_path_, name);
    ok_ = false;
  }
  return value;
}

jstring FieldReader::get_string(const char* name) {
  return static_cast<jstring>(get_object(name, "Ljava/lang/String;"));
}

// A missing field leaves its dimension 0 and the reader not ok.
ImageDimensions read_dimensions(FieldReader* reader) {
  ImageDimensions d;
  d.height = reader->get_int("Height");
  d.width = reader->get_int("Width");
  d.height2 = reader->get_int("Height2");
  d.width2 = reader->get_int("Width2");
  return d;
}

}  // namespace bipjni
