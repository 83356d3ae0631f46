// The native records that reach libbipcore, byte for byte, from the Java
// objects of both roles; and the refusal of incomplete objects.
#include <android/log.h>
#include <gtest/gtest.h>

#include "jvm_harness.h"

using bttest::LogCapture;
using namespace bipt;

namespace {

// Package prefix that object_of joins to a simple class name, e.g. "BipImage" becomes
// "com/korvane/bluetooth/bip/BipImage".
const char kPkg[] = "com/korvane/bluetooth/bip/";
const char kPushSig[] = "(Ljava/lang/String;Lcom/korvane/bluetooth/bip/BipImage;)Z";
const char kAuthSig[] = "(Lcom/korvane/bluetooth/bip/AuthInfo;Z)Z";
const char kCapabilitySig[] = "(ILcom/korvane/bluetooth/bip/Capability;)Z";
// The six bytes of "12:34:56:78:9A:BC" in reverse order, as the tests expect them in a call's
// first argument: 0xBC at index 0, 0x12 at index 5.
const std::vector<uint8_t> kReversedAddress = {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12};

jobject object_of(const std::string& simple_name) { return new_object((kPkg + simple_name).c_str()); }

// Both java() and record() read the same fields. A test can change one field and compare the bytes
// libbipcore received with record() without restating the rest of the layout.
struct Image {
  std::string dir = "/sdcard/DCIM/Camera";
  std::string file = "IMG_0001.jpg";
  std::string thumbnail = "/sdcard/DCIM/.thumbnails/IMG_0001.jpg";
  std::string version = "1.0";
  std::string encoding = "JPEG";
  // size is written twice into the record: at offset 768 and again at 832.
  int size = 183214, width = 1280, height = 960, width2 = 640, height2 = 480;

  jobject java() const {
    jobject image = object_of("BipImage");
    set_string(image, "DirName", dir.c_str());
    set_string(image, "FileName", file.c_str());
    set_string(image, "ThumbnailFullPath", thumbnail.c_str());
    set_string(image, "Version", version.c_str());
    set_string(image, "Encoding", encoding.c_str());
    set_int(image, "ObjectSize", size);
    set_int(image, "Width", width);
    set_int(image, "Height", height);
    set_int(image, "Width2", width2);
    set_int(image, "Height2", height2);
    return image;
  }

  // What the ImageObject must hold: paths cut to 255 bytes, Version and
  // Encoding to their widths, Size = ObjectSize, reserved and Transform 0.
  std::vector<uint8_t> record() const {
    // Layout as the offsets give it: DirName 0–255, FileName 256–511, thumbnail 512–767, size at
    // 768, Version 776–785, Encoding 786–815, the four dimensions 816–831, size again at 832.
    // Bytes 772–775 and 836–839 stay zero, for 840 in all.
    return Bytes(840)
        .str(0, dir, 255).str(256, file, 255).str(512, thumbnail, 255)
        .u32(768, size)
        .str(776, version, 10).str(786, encoding, 30)
        .u32(816, width).u32(820, height).u32(824, width2).u32(828, height2).u32(832, size)
        .data();
  }
};

// Fields are numbered base+1 to base+6 in the order Width, Height, Width2, Height2, Size,
// Transform. With base 10 they hold 11 to 16, which is what capability_record writes for k = 1..6.
jobject descriptor(const std::string& version, const std::string& encoding, int base) {
  jobject d = object_of("ImageDescriptor");
  set_string(d, "Version", version.c_str());
  set_string(d, "Encoding", encoding.c_str());
  set_int(d, "Width", base + 1);
  set_int(d, "Height", base + 2);
  set_int(d, "Width2", base + 3);
  set_int(d, "Height2", base + 4);
  set_int(d, "Size", base + 5);
  set_int(d, "Transform", base + 6);
  return d;
}

// Entry 7 gets 35 'E's, five more than its 30-byte field, so a twenty-format record also checks
// the cut. Every other entry is "ENC" plus its index, e.g. "ENC19".
std::string format_encoding(int i) { return i == 7 ? std::string(35, 'E') : "ENC" + std::to_string(i); }

// Values follow 100*i plus the field's place, so entry 19 has Width 1901 and Size 1905.
jobject format(int i) {
  jobject f = object_of("ImageFormat");
  set_string(f, "Encoding", format_encoding(i).c_str());
  set_int(f, "Width", 100 * i + 1);
  set_int(f, "Height", 100 * i + 2);
  set_int(f, "Width2", 100 * i + 3);
  set_int(f, "Height2", 100 * i + 4);
  set_int(f, "Size", 100 * i + 5);
  return f;
}

// A Capability whose array holds formats_in_array formats (null at null_at).
jobject capability(int formats_in_array, int count, int null_at = -1) {
  JNIEnv* e = env();
  jobject cap = object_of("Capability");
  set_object(cap, "PreferFormat", "Lcom/korvane/bluetooth/bip/ImageDescriptor;",
             descriptor("1.0", "JPEG", 10));
  // The array starts with every element null. Skipping null_at in the loop leaves exactly that
  // entry null.
  jobjectArray array = e->NewObjectArray(formats_in_array, find_class("com/korvane/bluetooth/bip/ImageFormat"), nullptr);
  for (int i = 0; i < formats_in_array; ++i) {
    if (i != null_at) e->SetObjectArrayElement(array, i, format(i));
  }
  set_object(cap, "ImageFormats", "[Lcom/korvane/bluetooth/bip/ImageFormat;", array);
  // The count is set apart from the array length, so a test can ask for more, fewer or a negative
  // number of formats than the array holds.
  set_int(cap, "NumImageFormats", count);
  return cap;
}

// 1108 bytes: PreferFormat's Version (10) and Encoding (30) at 0 and 10, its six integers at
// 40–63, twenty 52-byte format slots from 64 to 1103, then the filled count at 1104.
std::vector<uint8_t> capability_record(int filled) {
  Bytes b(1108);
  b.str(0, "1.0", 10).str(10, "JPEG", 30);
  // k = 1 writes Width 11 at offset 40; k = 6 writes Transform 16 at offset 60.
  for (int k = 1; k <= 6; ++k) b.u32(36 + 4 * k, 10 + k);
  for (int i = 0; i < filled; ++i) {
    // Each entry has a 30-byte Encoding, two zero bytes, then five integers at off+32 through
    // off+48. For i = 19, off is 1052, so Size lands at 1100.
    size_t off = 64 + 52 * i;
    b.str(off, format_encoding(i), 30);
    for (int k = 1; k <= 5; ++k) b.u32(off + 28 + 4 * k, 100 * i + k);
  }
  // The count written is the number of entries filled, not the NumImageFormats the Java object
  // asked for.
  b.u32(1104, filled);
  return b.data();
}

// A 256-byte buffer whose text is cut to 255 bytes, so byte 255 always stays zero.
std::vector<uint8_t> path_buffer(const std::string& text) { return Bytes(256).str(0, text, 255).data(); }

// The record of one capability answer, as libbipcore got it (empty when it
// got none): the method returns true and passes the response on.
std::vector<uint8_t> capability_answer(jobject server, jint response, jobject capability) {
  // Cleared first so that only this answer's calls are counted; more or fewer than one yields an
  // empty result and a failure.
  clear_core_calls();
  EXPECT_TRUE(call_bool(server, "biprGetCapabilityRspNative", kCapabilitySig, response, capability));
  std::vector<CoreCall> calls = core_calls("bip_responder_getcapability_response");
  if (calls.size() != 1u) {
    ADD_FAILURE() << calls.size() << " capability answers reached libbipcore";
    return {};
  }
  // The response code is recorded as decimal text in argument 0.
  EXPECT_EQ(std::to_string(response), calls[0].args.at(0));
  return calls[0].bytes(1);
}

}  // namespace

TEST(InitiatorRecords, PushedImageObjectIsByteExact) {
  jobject server = new_server();
  Image image;
  // 255 bytes fill DirName exactly. The encoding of 34 bytes is four too long for its 30-byte
  // field.
  image.dir = std::string(255, 'd');
  image.encoding = std::string(30, 'e') + "-cut";
  clear_core_calls();
  EXPECT_TRUE(call_bool(server, "bipiPushImageNative", kPushSig, jstr("12:34:56:78:9A:BC"), image.java()));
  EXPECT_TRUE(call_bool(server, "bipiPushThumbnailNative", kPushSig, jstr("12:34:56:78:9A:BC"), image.java()));
  std::vector<CoreCall> calls = core_calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("bip_initiator_pushimage", calls[0].name);
  EXPECT_EQ("bip_initiator_pushthumbnail", calls[1].name);
  for (const CoreCall& call : calls) {
    // Both push calls get the same reversed address and the same 840-byte record.
    EXPECT_EQ(kReversedAddress, call.bytes(0));
    std::vector<uint8_t> obj = call.bytes(1);
    EXPECT_EQ(image.record(), obj);
    ASSERT_EQ(840u, obj.size());
    EXPECT_EQ(0, obj[255]) << "a 255-byte path keeps its zero at 255";
    EXPECT_EQ('e', obj[776 + 39]) << "Encoding fills its 30 bytes with no terminator";
  }
}

TEST(InitiatorRecords, LongStringsAreCutAtTheirFields) {
  LogCapture log;
  jobject server = new_server();
  Image image;
  // Each value is over its width: 300 and 256 bytes against 255, and a 13-byte Version against 10.
  image.dir = std::string(300, 'x');
  image.file = std::string(256, 'f');
  image.version = "1.0.0.0.0.0.0";
  clear_core_calls();
  EXPECT_TRUE(call_bool(server, "bipiPushImageNative", kPushSig, jstr("12:34:56:78:9A:BC"), image.java()));
  std::vector<CoreCall> calls = core_calls("bip_initiator_pushimage");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(image.record(), calls[0].bytes(1)) << "nothing spills into the next field";
  // Only the DirName cut is checked in the log; the other cuts are checked through the bytes.
  EXPECT_TRUE(logged(log, ANDROID_LOG_WARN, "DirName of 300 bytes cut to 255"));
}

TEST(InitiatorRecords, AddressMethodsAndPlainCalls) {
  jobject server = new_server();
  clear_core_calls();
  EXPECT_TRUE(call_bool(server, "bipiEnableNative", "()Z"));
  EXPECT_TRUE(call_bool(server, "bipiGetCapabilityReqNative", "(Ljava/lang/String;)Z", jstr("12:34:56:78:9A:BC")));
  EXPECT_TRUE(call_bool(server, "bipiDisconnectNative", "(Ljava/lang/String;)Z", jstr("00:11:22:33:44:55")));
  EXPECT_TRUE(call_bool(server, "bipiDisableNative", "()Z"));
  std::vector<CoreCall> calls = core_calls();
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ("bip_initiator_enable", calls[0].name);
  EXPECT_EQ("bip_initiator_getcapability_request", calls[1].name);
  EXPECT_EQ(kReversedAddress, calls[1].bytes(0));
  EXPECT_EQ("bip_initiator_disconnect", calls[2].name);
  // "00:11:22:33:44:55" reversed gives 0x55 first, showing the reversal is not tied to one
  // address.
  EXPECT_EQ((std::vector<uint8_t>{0x55, 0x44, 0x33, 0x22, 0x11, 0x00}), calls[2].bytes(0));
  EXPECT_EQ("bip_initiator_disable", calls[3].name);
}

TEST(InitiatorRecords, AuthRecordGoesToTheChosenRoleOnly) {
  LogCapture log;
  jobject server = initialized_server();
  jobject auth = object_of("AuthInfo");
  set_boolean(auth, "bAuth", true);
  set_string(auth, "UserId", "abcdefghijklmnopqrstuvwxy");
  set_string(auth, "Passwd", "secret");
  // 40 bytes: bAuth at 0, UserId at 1–20 (its 25 letters cut to 20), zero at 21, Passwd at 22–37.
  const std::vector<uint8_t> expected =
      Bytes(40).u8(0, 1).str(1, "abcdefghijklmnopqrst", 20).str(22, "secret", 16).data();
  // The same object goes to each role in turn. Each pass must produce exactly one call, named for
  // the role chosen.
  for (bool responder : {true, false}) {
    clear_core_calls();
    EXPECT_TRUE(call_bool(server, "bipAuthRspNative", kAuthSig, auth, responder ? JNI_TRUE : JNI_FALSE));
    std::vector<CoreCall> calls = core_calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(responder ? "bip_responder_auth_response" : "bip_initiator_auth_response", calls[0].name);
    EXPECT_EQ(expected, calls[0].bytes(0)) << "UserId cut at 20, byte 21 stays 0";
  }
  EXPECT_TRUE(logged(log, ANDROID_LOG_DEBUG, "c_bAuth: 1 c_UserId: abcdefghijklmnopqrst c_Passwd: secret"));
  // Paired with initialized_server, after every refused or accepted auth call.
  call_void(server, "cleanupDataNative", "()V");
}

TEST(InitiatorRecords, IncompleteArgumentsAreRefusedWithoutACall) {
  LogCapture log;
  jobject server = initialized_server();
  jstring address = jstr("12:34:56:78:9A:BC");
  Image image;
  jobject no_dir = image.java();
  set_string(no_dir, "DirName", nullptr);
  jobject no_user = object_of("AuthInfo");
  set_string(no_user, "Passwd", "p");
  // Every call below returns false before reaching libbipcore, which the empty call list at the
  // end confirms.
  clear_core_calls();
  EXPECT_FALSE(call_bool(server, "bipiPushImageNative", kPushSig, address, nullptr));
  EXPECT_FALSE(call_bool(server, "bipiPushThumbnailNative", kPushSig, address, no_dir));
  EXPECT_FALSE(call_bool(server, "bipiPushImageNative", kPushSig, nullptr, image.java()));
  EXPECT_FALSE(call_bool(server, "bipiDisconnectNative", "(Ljava/lang/String;)Z", nullptr));
  // An address of eight parts instead of six is refused like a null one.
  EXPECT_FALSE(call_bool(server, "bipiGetCapabilityReqNative", "(Ljava/lang/String;)Z",
                         jstr("12:34:56:78:9A:BC:DE:F0")));
  EXPECT_FALSE(call_bool(server, "bipAuthRspNative", kAuthSig, nullptr, JNI_TRUE));
  // no_user sets only Passwd, so its UserId stays null.
  EXPECT_FALSE(call_bool(server, "bipAuthRspNative", kAuthSig, no_user, JNI_FALSE));
  EXPECT_TRUE(core_calls().empty());
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "com/korvane/bluetooth/bip/BipImage.DirName is null"));
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "null address"));
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "com/korvane/bluetooth/bip/AuthInfo.UserId is null"));
  call_void(server, "cleanupDataNative", "()V");
}

TEST(ResponderRecords, CapabilityWithNoFormats) {
  jobject server = new_server();
  // Only PreferFormat's fields and a zero count differ from zero.
  EXPECT_EQ(capability_record(0), capability_answer(server, 5, capability(0, 0)))
      << "PreferFormat with its Transform, 1040 zero bytes, count 0";
}

TEST(ResponderRecords, CapabilityWithTwentyFormats) {
  jobject server = new_server();
  std::vector<uint8_t> record = capability_answer(server, 0, capability(20, 20));
  EXPECT_EQ(capability_record(20), record);
  ASSERT_EQ(1108u, record.size());
  // Offset 458 is entry 7's byte 30, just past its cut 35-byte Encoding.
  EXPECT_EQ(0, record[64 + 52 * 7 + 30]) << "the two bytes after an Encoding stay 0";
  // Little-endian: 1905 is 0x0771, so byte 1100 holds 0x71 and byte 1101 holds 0x07.
  EXPECT_EQ(1905, record[1100] | record[1101] << 8) << "the last entry's Size ends at 1103";
}

TEST(ResponderRecords, FormatCountIsBoundedByTheRecordAndTheArray) {
  LogCapture log;
  jobject server = new_server();
  struct Case {
    int in_array, count, filled;
  } cases[] = {{3, 25, 3}, {30, 25, 20}, {2, -1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(capability_record(c.filled), capability_answer(server, 0, capability(c.in_array, c.count)))
        << c.count << " formats asked, " << c.in_array << " in the array";
  }
  EXPECT_TRUE(logged(log, ANDROID_LOG_WARN, "NumImageFormats 25: only 3 entries are filled"));

  clear_core_calls();
  // A missing PreferFormat, a null entry inside the count, or a null Capability is each refused
  // with no call.
  jobject no_prefer = capability(1, 1);
  set_object(no_prefer, "PreferFormat", "Lcom/korvane/bluetooth/bip/ImageDescriptor;", nullptr);
  EXPECT_FALSE(call_bool(server, "biprGetCapabilityRspNative", kCapabilitySig, 0, no_prefer));
  EXPECT_FALSE(call_bool(server, "biprGetCapabilityRspNative", kCapabilitySig, 0, capability(3, 3, 2)))
      << "entry 2 is null";
  EXPECT_FALSE(call_bool(server, "biprGetCapabilityRspNative", kCapabilitySig, 0, nullptr));
  EXPECT_TRUE(core_calls().empty());
}

TEST(ResponderRecords, PathBuffersAndIntegersPassUnchanged) {
  jobject server = new_server();
  const std::string root(255, 'r');
  clear_core_calls();
  EXPECT_TRUE(call_bool(server, "biprEnableNative", "(Ljava/lang/String;)Z", jstr(root)));
  EXPECT_TRUE(call_bool(server, "biprAuthorizeRspNative", "(I)Z", 7));
  EXPECT_TRUE(call_bool(server, "biprAccessRspNative", "(IILjava/lang/String;)Z", -3, 9, jstr("/sdcard/x.jpg")));
  // A 300-byte name is expected as 255 bytes plus a zero.
  call_void(server, "biprObjRename", "(Ljava/lang/String;)V", jstr(std::string(300, 'n')));
  EXPECT_TRUE(call_bool(server, "biprDisconnectNative", "()Z"));
  EXPECT_TRUE(call_bool(server, "biprDisableNative", "()Z"));
  // These two null calls add nothing, so six calls remain in the list.
  EXPECT_FALSE(call_bool(server, "biprEnableNative", "(Ljava/lang/String;)Z", nullptr));
  call_void(server, "biprObjRename", "(Ljava/lang/String;)V", nullptr);

  std::vector<CoreCall> calls = core_calls();
  ASSERT_EQ(6u, calls.size());
  EXPECT_EQ("bip_responder_enable", calls[0].name);
  EXPECT_EQ(path_buffer(root), calls[0].bytes(0)) << "255 bytes and a zero at 255";
  EXPECT_EQ("bip_responder_authorize_response", calls[1].name);
  EXPECT_EQ("7", calls[1].args.at(0));
  EXPECT_EQ("bip_responder_access_response", calls[2].name);
  EXPECT_EQ("-3", calls[2].args.at(0));
  EXPECT_EQ("9", calls[2].args.at(1));
  EXPECT_EQ(path_buffer("/sdcard/x.jpg"), calls[2].bytes(2));
  EXPECT_EQ("bip_responder_obj_rename", calls[3].name);
  EXPECT_EQ(path_buffer(std::string(255, 'n')), calls[3].bytes(0)) << "cut, never past the buffer";
  EXPECT_EQ("bip_responder_disconnect", calls[4].name);
  EXPECT_EQ("bip_responder_disable", calls[5].name);
}
