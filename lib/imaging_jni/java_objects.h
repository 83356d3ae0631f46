// Reading the Java side's objects: the bytes of a string, and the fields of
// an object of a known class. Every failure (a null object or String, a
// missing class or field) is logged, leaves no Java exception pending, and is
// reported to the caller, which then gives up on the call.
#pragma once

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

namespace bipjni {

// The modified UTF-8 bytes of a Java string, released when the object goes.
// With own_ref the local reference to the string is deleted too.
class UtfChars {
 public:
  UtfChars(JNIEnv* env, jstring str, bool own_ref = false);
  ~UtfChars();
  UtfChars(const UtfChars&) = delete;
  UtfChars& operator=(const UtfChars&) = delete;

  bool ok() const { return chars_ != nullptr; }
  const char* c_str() const { return chars_; }
  size_t length() const { return length_; }
  // Copies at most width bytes into a field; writes no terminator. Returns
  // the number of bytes copied.
  size_t copy_to(uint8_t* field, size_t width) const;

 private:
  JNIEnv* env_;
  jstring str_;
  bool own_ref_;
  const char* chars_ = nullptr;
  size_t length_ = 0;
};

// Fields of one object of the class named by class_path, looked up at every
// read. Once a read fails, ok() stays false.
class FieldReader {
 public:
  FieldReader(JNIEnv* env, jobject object, const char* class_path);
  ~FieldReader();
  FieldReader(const FieldReader&) = delete;
  FieldReader& operator=(const FieldReader&) = delete;

  bool ok() const { return ok_; }
  jint get_int(const char* name);
  jboolean get_boolean(const char* name);
  // A local reference that the caller deletes; a null value is a failure.
  jobject get_object(const char* name, const char* signature);
  jstring get_string(const char* name);

 private:
  jfieldID field(const char* name, const char* signature);

  JNIEnv* env_;
  jobject object_;
  const char* class_path_;
  jclass class_ = nullptr;
  bool ok_ = false;
};

// The four dimensions that an image and each of its formats carry.
struct ImageDimensions {
  jint width;
  jint height;
  jint width2;
  jint height2;
};

// Reads Width, Height, Width2 and Height2 through the reader.
ImageDimensions read_dimensions(FieldReader* reader);

}  // namespace bipjni
