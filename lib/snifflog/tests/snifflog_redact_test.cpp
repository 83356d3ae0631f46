// Captures safe to share: the secrets that HCI packets and pairing PDUs
// carry are zeroed, device addresses can be replaced by pseudonyms, and
// every packet keeps its length and every other byte.
//
// Where each secret lies is not taken from the library: tshark decodes the
// packets as written unmasked, and the bytes of the fields it names are the
// ones that must be zero in the masked capture.
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture_test_util.h"

using namespace snifftest;

namespace {

using Bytes = std::vector<uint8_t>;

// A parameter area of n bytes that holds no zero and repeats no byte
// within 255, so a field's bytes are told apart from their neighbours.
Bytes pattern(size_t n, uint8_t first = 0x11) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(1 + (first + i) % 255);
  return out;
}

// H4 packets: a command (type 1, opcode, parameter length), an event
// (type 4, code, parameter length).
Bytes command(uint16_t opcode, Bytes params) {
  Bytes p = {0x01, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
             static_cast<uint8_t>(params.size())};
  p.insert(p.end(), params.begin(), params.end());
  return p;
}
Bytes event(uint8_t code, Bytes params) {
  Bytes p = {0x04, code, static_cast<uint8_t>(params.size())};
  p.insert(p.end(), params.begin(), params.end());
  return p;
}
Bytes with(Bytes params, std::map<size_t, uint8_t> set) {
  for (auto& [at, value] : set) params[at] = value;
  return params;
}
Bytes le_meta(uint8_t subevent, size_t n) { return event(0x3E, with(pattern(n), {{0, subevent}})); }
Bytes command_complete(uint16_t opcode, size_t n) {
  return event(0x0E, with(pattern(n), {{0, 1},
                                       {1, static_cast<uint8_t>(opcode)},
                                       {2, static_cast<uint8_t>(opcode >> 8)},
                                       {3, 0}}));
}
// An ACL packet starting an L2CAP PDU on the pairing channel of LE.
Bytes smp(Bytes pdu) {
  Bytes p = {0x02, 0x40, 0x20, static_cast<uint8_t>(pdu.size() + 4), 0x00,
             static_cast<uint8_t>(pdu.size()), 0x00, 0x06, 0x00};
  p.insert(p.end(), pdu.begin(), pdu.end());
  return p;
}
Bytes smp_pdu(uint8_t code, size_t n) { return smp(with(pattern(n), {{0, code}})); }

struct SecretCase {
  const char* name;
  Bytes packet;                      // H4 type first
  std::vector<const char*> secrets;  // tshark's names of its secret fields
};

// The packets that carry keys, PINs and passkeys, and their fields.
const std::vector<SecretCase>& secret_cases() {
  static const std::vector<SecretCase> cases = {
      {"Link_Key_Request_Reply", command(0x040B, pattern(22)), {"bthci_cmd.link_key"}},
      {"PIN_Code_Request_Reply", command(0x040D, with(pattern(23), {{6, 4}})),
       {"bthci_cmd.pin_code"}},
      {"User_Passkey_Request_Reply", command(0x042E, pattern(10)), {"bthci_cmd.passkey"}},
      {"Remote_OOB_Data_Request_Reply", command(0x0430, pattern(38)),
       {"bthci_cmd.hash_c", "bthci_cmd.randomizer_r"}},
      {"Remote_OOB_Extended_Data_Request_Reply", command(0x0445, pattern(70)),
       {"bthci_cmd.c192", "bthci_cmd.r192", "bthci_cmd.c256", "bthci_cmd.r256"}},
      {"Write_Stored_Link_Key", command(0x0C11, with(pattern(45), {{0, 2}})),
       {"bthci_cmd.link_key"}},
      {"LE_Encrypt", command(0x2017, pattern(32)), {"bthci_cmd.le_key", "bthci_cmd.le_plaintext"}},
      {"LE_Enable_Encryption", command(0x2019, pattern(28)),
       {"bthci_cmd.le_random_number", "bthci_cmd.le_encrypted_diversifier",
        "bthci_cmd.le_long_term_key"}},
      {"LE_Long_Term_Key_Request_Reply", command(0x201A, pattern(18)),
       {"bthci_cmd.le_long_term_key"}},
      {"LE_Add_Device_To_Resolving_List", command(0x2027, with(pattern(39), {{0, 1}})),
       {"bthci_cmd.le_peer_irk", "bthci_cmd.le_local_irk"}},
      {"LE_BIG_Create_Sync", command(0x206B, with(pattern(25), {{3, 1}, {24, 1}})),
       {"bthci_cmd.broadcast_code"}},
      {"Link_Key_Notification", event(0x18, with(pattern(23), {{22, 4}})), {"bthci_evt.link_key"}},
      {"Return_Link_Keys", event(0x15, with(pattern(45), {{0, 2}})), {"bthci_evt.link_key"}},
      {"User_Passkey_Notification", event(0x3B, pattern(10)), {"bthci_evt.passkey"}},
      {"LE_Generate_DHKey_Complete", le_meta(0x09, 34), {"bthci_evt.dhkey"}},
      {"LE_Long_Term_Key_Request", le_meta(0x05, 13),
       {"bthci_evt.le_random_number", "bthci_evt.le_encrypted_diversifier"}},
      {"Command_Complete Read_Local_OOB_Data", command_complete(0x0C57, 36),
       {"bthci_evt.hash_c", "bthci_evt.randomizer_r"}},
      {"Command_Complete Read_Local_OOB_Extended_Data", command_complete(0x0C7D, 68),
       {"bthci_evt.c192", "bthci_evt.r192", "bthci_evt.c256", "bthci_evt.r256"}},
      {"Command_Complete LE_Encrypt", command_complete(0x2017, 20),
       {"bthci_evt.le_encrypted_data"}},
      {"Command_Complete LE_Rand", command_complete(0x2018, 12), {"bthci_evt.le_random_number"}},
  };
  return cases;
}

// Pairing PDUs and their key fields (masked in full mode with redact on).
const std::vector<SecretCase>& smp_cases() {
  static const std::vector<SecretCase> cases = {
      {"Pairing_Confirm", smp_pdu(0x03, 17), {"btsmp.cfm_value"}},
      {"Pairing_Random", smp_pdu(0x04, 17), {"btsmp.random_value"}},
      {"Encryption_Information", smp_pdu(0x06, 17), {"btsmp.long_term_key"}},
      {"Central_Identification", smp_pdu(0x07, 11), {"btsmp.ediv", "btsmp.random_value"}},
      {"Identity_Information", smp_pdu(0x08, 17), {"btsmp.id_resolving_key"}},
      {"Signing_Information", smp_pdu(0x0A, 17), {"btsmp.signature_key"}},
      {"Pairing_DHKey_Check", smp_pdu(0x0D, 17), {"btsmp.dhkey_check"}},
  };
  return cases;
}

// A field as tshark decodes it: its position within the packet (the H4
// type byte at 0) and size.
struct Field {
  std::string name;
  size_t pos;
  size_t size;
};

std::string find_tshark() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/tshark";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

class RedactTest : public SniffLogTest {
 protected:
  // Writes the packets, alternately as sent and as received, with the
  // given properties set; returns the capture's records.
  std::vector<Record> capture(const std::vector<Bytes>& packets,
                              const std::map<std::string, std::string>& properties) {
    switch_on();
    for (auto& [name, value] : properties) root_.set_property(name, value);
    EXPECT_EQ(0, init(dir_.c_str(), name_.c_str()));
    for (size_t i = 0; i < packets.size(); ++i) {
      const Bytes& p = packets[i];
      if (i % 2 == 0) {
        EXPECT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
      } else {
        EXPECT_GE(readPacket(p[0], p.data() + 1, static_cast<int>(p.size() - 1)), 0);
      }
    }
    deinit();
    last_path_ = only_capture_in(dir_);
    Capture c = parsed(last_path_);
    // Each case starts afresh: the next capture is the only one again.
    unlink(last_path_.c_str());
    for (auto& [name, value] : properties) root_.set_property(name, "");
    return c.records;
  }

  // tshark's fields of each packet of a capture written unmasked.
  std::vector<std::vector<Field>> decoded(const std::vector<Bytes>& packets) {
    switch_on();
    EXPECT_EQ(0, init(dir_.c_str(), name_.c_str()));
    for (size_t i = 0; i < packets.size(); ++i) {
      const Bytes& p = packets[i];
      EXPECT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
    }
    deinit();
    std::string path = only_capture_in(dir_);
    bttest::ProcessResult r = bttest::run_process(tshark_, {"-r", path, "-T", "pdml"},
                                                  {"HOME=" + root_.root()}, 120000);
    unlink(path.c_str());
    EXPECT_EQ(0, r.exit_status) << r.err;
    std::vector<std::vector<Field>> out;
    size_t at = 0;
    while ((at = r.out.find("<packet>", at)) != std::string::npos) {
      size_t end = r.out.find("</packet>", at);
      std::string packet = r.out.substr(at, end - at);
      std::vector<Field> fields;
      for (size_t f = packet.find("<field "); f != std::string::npos;
           f = packet.find("<field ", f + 1)) {
        std::string tag = packet.substr(f, packet.find('>', f) - f);
        std::string pos = attribute(tag, "pos"), size = attribute(tag, "size");
        if (!pos.empty() && !size.empty()) {
          fields.push_back({attribute(tag, "name"), std::stoul(pos), std::stoul(size)});
        }
      }
      out.push_back(fields);
      at = end;
    }
    EXPECT_EQ(packets.size(), out.size());
    return out;
  }

  // The value of attribute `name` in a PDML tag, empty when it has none.
  static std::string attribute(const std::string& tag, const std::string& name) {
    std::string key = " " + name + "=\"";
    size_t at = tag.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return tag.substr(at, tag.find('"', at) - at);
  }

  // The bytes of a packet that the named fields cover.
  static std::set<size_t> covered(const std::vector<Field>& fields,
                                  const std::vector<const char*>& names) {
    std::set<size_t> out;
    for (const Field& f : fields) {
      for (const char* name : names) {
        if (f.name != name) continue;
        for (size_t i = 0; i < f.size; ++i) out.insert(f.pos + i);
      }
    }
    return out;
  }

  // Every secret byte zero, every other byte as written, length kept.
  static void expect_masked(const char* name, const Bytes& packet, const Record& record,
                            const std::set<size_t>& secret) {
    ASSERT_EQ(packet.size(), record.full_length) << name;
    ASSERT_EQ(packet.size(), record.data.size()) << name;
    std::string kept, changed;
    for (size_t i = 0; i < packet.size(); ++i) {
      if (secret.count(i) && record.data[i] != 0) kept += " " + std::to_string(i);
      if (!secret.count(i) && record.data[i] != packet[i]) changed += " " + std::to_string(i);
    }
    EXPECT_EQ("", kept) << name << ": secret bytes kept";
    EXPECT_EQ("", changed) << name << ": other bytes changed";
  }

  void SetUp() override {
    SniffLogTest::SetUp();
    tshark_ = find_tshark();
    dir_ = root_.path("/captures");
    bttest::make_dirs(dir_);
  }

  std::string tshark_;
  std::string dir_;
  std::string name_ = "hci";
  std::string last_path_;
};

}  // namespace

// In filtered mode every secret of every listed command and event is zero
// in the capture; the packets keep their lengths and all other bytes.
TEST_F(RedactTest, FilteredCapturesCarryNoSecret) {
  if (tshark_.empty()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Bytes> packets;
  for (const SecretCase& c : secret_cases()) packets.push_back(c.packet);
  std::vector<std::vector<Field>> fields = decoded(packets);
  ASSERT_EQ(packets.size(), fields.size());
  std::vector<Record> records = capture(packets, {{"persist.bt.virtualsniff.mode", "filtered"}});
  ASSERT_EQ(packets.size(), records.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const SecretCase& c = secret_cases()[i];
    std::set<size_t> secret = covered(fields[i], c.secrets);
    ASSERT_FALSE(secret.empty()) << c.name << ": tshark names none of its secret fields";
    expect_masked(c.name, packets[i], records[i], secret);
  }
}

// With redact on, a full capture masks the same fields and the keys of
// pairing PDUs in ACL data; other ACL bytes stay, and so do pairing PDUs in
// a continuing fragment (no L2CAP header to tell their channel).
TEST_F(RedactTest, RedactMasksPairingKeysInFullMode) {
  if (tshark_.empty()) GTEST_SKIP() << "tshark is not installed";
  std::vector<SecretCase> cases = secret_cases();
  for (const SecretCase& c : smp_cases()) cases.push_back(c);
  std::vector<Bytes> packets;
  for (const SecretCase& c : cases) packets.push_back(c.packet);
  // Plain data on the attribute channel, and a continuing fragment.
  Bytes att = {0x02, 0x40, 0x20, 0x09, 0x00, 0x05, 0x00, 0x04, 0x00, 0x0B, 0x01, 0x02, 0x03, 0x04};
  Bytes continuing = smp_pdu(0x06, 17);
  continuing[2] = 0x10;
  packets.push_back(att);
  packets.push_back(continuing);
  std::vector<std::vector<Field>> fields = decoded(packets);
  ASSERT_EQ(packets.size(), fields.size());

  std::vector<Record> records = capture(packets, {{"persist.bt.virtualsniff.redact", "1"}});
  ASSERT_EQ(packets.size(), records.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::set<size_t> secret = covered(fields[i], cases[i].secrets);
    ASSERT_FALSE(secret.empty()) << cases[i].name;
    expect_masked(cases[i].name, packets[i], records[i], secret);
  }
  expect_masked("ATT data", att, records[cases.size()], {});
  expect_masked("continuing fragment", continuing, records[cases.size() + 1], {});

  // Without redact a full capture is as before: the keys are there.
  records = capture({packets[0]}, {});
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(packets[0], records[0].data);
}

// A packet cut short of its fields is masked as far as it goes: no prefix
// of a listed packet keeps a byte of its secret.
TEST_F(RedactTest, TruncatedPacketsAreMaskedAsFarAsTheyGo) {
  if (tshark_.empty()) GTEST_SKIP() << "tshark is not installed";
  std::vector<SecretCase> cases = secret_cases();
  for (const SecretCase& c : smp_cases()) cases.push_back(c);
  std::vector<Bytes> whole;
  for (const SecretCase& c : cases) whole.push_back(c.packet);
  std::vector<std::vector<Field>> fields = decoded(whole);
  ASSERT_EQ(whole.size(), fields.size());

  std::vector<Bytes> cut;
  std::vector<std::pair<size_t, size_t>> origin;  // case, length
  for (size_t i = 0; i < cases.size(); ++i) {
    for (size_t n = 2; n < whole[i].size(); ++n) {
      cut.emplace_back(whole[i].begin(), whole[i].begin() + static_cast<long>(n));
      origin.emplace_back(i, n);
    }
  }
  std::vector<Record> records = capture(cut, {{"persist.bt.virtualsniff.redact", "1"}});
  ASSERT_EQ(cut.size(), records.size());
  for (size_t k = 0; k < cut.size(); ++k) {
    std::set<size_t> secret = covered(fields[origin[k].first], cases[origin[k].first].secrets);
    std::string name = std::string(cases[origin[k].first].name) + " cut to " +
                       std::to_string(origin[k].second);
    std::set<size_t> within;
    for (size_t at : secret) {
      if (at < origin[k].second) within.insert(at);
    }
    expect_masked(name.c_str(), cut[k], records[k], within);
  }
}

// Device addresses become pseudonyms: the same address the same pseudonym
// in every packet and field, different addresses different ones, all else
// as written; the pseudonyms differ from one capture session to the next.
TEST_F(RedactTest, AddressPseudonymsAreStableWithinASession) {
  if (tshark_.empty()) GTEST_SKIP() << "tshark is not installed";
  const Bytes a = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  const Bytes b = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
  const Bytes c = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6};
  auto at = [](Bytes params, size_t off, const Bytes& addr) {
    std::copy(addr.begin(), addr.end(), params.begin() + static_cast<long>(off));
    return params;
  };
  // Legacy advertising report of two reports (A with 3 data bytes, B);
  // extended report of C, directed to A.
  Bytes adv = {0x02, 0x02, 0x00, 0x00};
  adv.insert(adv.end(), a.begin(), a.end());
  adv.insert(adv.end(), {0x03, 0x02, 0x01, 0x06, 0xC5, 0x00, 0x01});
  adv.insert(adv.end(), b.begin(), b.end());
  adv.insert(adv.end(), {0x00, 0xC6});
  Bytes ext = at(at(with(pattern(28), {{0, 0x0D}, {1, 1}, {25, 2}}), 5, c), 19, a);
  const std::vector<Bytes> packets = {
      command(0x0405, at(pattern(13), 0, a)),           // Create_Connection
      event(0x03, at(pattern(11), 3, a)),               // Connection_Complete
      event(0x04, at(pattern(9), 0, b)),                // Connection_Request
      event(0x18, at(with(pattern(23), {{22, 4}}), 0, a)),  // Link_Key_Notification
      event(0x3E, adv),                                 // LE_Advertising_Report
      event(0x3E, ext),                                 // LE_Extended_Advertising_Report
      event(0x3E, at(with(pattern(18), {{0, 0x01}}), 6, c)),  // LE_Connection_Complete
      command(0x2011, at(with(pattern(7), {{0, 0}}), 1, b)),  // LE_Add_Device_To_Filter_Accept_List
  };
  std::vector<std::vector<Field>> fields = decoded(packets);
  ASSERT_EQ(packets.size(), fields.size());
  const std::vector<const char*> address_fields = {"bthci_cmd.bd_addr", "bthci_evt.bd_addr",
                                                   "bthci_evt.direct_bd_addr"};

  auto session = [&](std::map<Bytes, Bytes>* pseudonyms) {
    std::vector<Record> records =
        capture(packets, {{"persist.bt.virtualsniff.mask_addresses", "1"}});
    ASSERT_EQ(packets.size(), records.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      std::set<size_t> addr_bytes = covered(fields[i], address_fields);
      ASSERT_FALSE(addr_bytes.empty());
      ASSERT_EQ(packets[i].size(), records[i].data.size());
      for (size_t k = 0; k < packets[i].size(); ++k) {
        if (!addr_bytes.count(k)) {
          EXPECT_EQ(packets[i][k], records[i].data[k]) << k;
        }
      }
      for (const Field& f : fields[i]) {
        bool is_address = false;
        for (const char* name : address_fields) is_address |= f.name == name;
        if (!is_address) continue;
        Bytes original(packets[i].begin() + static_cast<long>(f.pos),
                       packets[i].begin() + static_cast<long>(f.pos + 6));
        Bytes shown(records[i].data.begin() + static_cast<long>(f.pos),
                    records[i].data.begin() + static_cast<long>(f.pos + 6));
        EXPECT_NE(original, shown) << "address kept";
        auto known = pseudonyms->find(original);
        if (known == pseudonyms->end()) {
          (*pseudonyms)[original] = shown;
        } else {
          EXPECT_EQ(known->second, shown) << "one address, two pseudonyms";
        }
      }
    }
  };
  std::map<Bytes, Bytes> first;
  session(&first);
  ASSERT_EQ(3u, first.size());
  std::set<Bytes> distinct;
  for (auto& [original, shown] : first) distinct.insert(shown);
  EXPECT_EQ(3u, distinct.size()) << "two addresses share a pseudonym";

  std::map<Bytes, Bytes> second;
  session(&second);
  EXPECT_NE(first[a], second[a]) << "the pseudonym key outlived its session";
}

// tshark still decodes a masked Link Key Notification as such.
TEST_F(RedactTest, AnalyserStillDecodesMaskedPackets) {
  if (tshark_.empty()) GTEST_SKIP() << "tshark is not installed";
  Bytes notification = event(0x18, with(pattern(23), {{22, 4}}));
  switch_on();
  root_.set_property("persist.bt.virtualsniff.mode", "filtered");
  ASSERT_EQ(0, init(dir_.c_str(), name_.c_str()));
  ASSERT_EQ(0, writePacket(notification.data(), static_cast<int>(notification.size())));
  deinit();
  std::string path = only_capture_in(dir_);
  bttest::ProcessResult r = bttest::run_process(
      tshark_,
      {"-r", path, "-T", "fields", "-E", "separator=|", "-e", "bthci_evt.code", "-e",
       "bthci_evt.link_key", "-e", "bthci_evt.key_type"},
      {"HOME=" + root_.root()});
  ASSERT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ("0x18|00000000000000000000000000000000|0x04\n", r.out);
}
