// Standard analysers open what the library writes: Wireshark's tshark and
// BlueZ's btmon show the same packets, directions, opcodes and times; the
// viewer sniffstream turns the live stream into what they read.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "btplatform/cutils_sockets.h"
#include "capture_test_util.h"

using namespace snifftest;

namespace {

// Where a program is installed, or "" when it is not.
std::string find_program(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, sep)) out.push_back(field);
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

class AnalyserTest : public SniffLogTest {
 protected:
  // The exchange every analyser is shown: a Reset and its Command Complete,
  // an ACL packet each way and the Number of Completed Packets event.
  void write_exchange(bool filtered = false) {
    switch_on();
    if (filtered) root_.set_property("persist.bt.virtualsniff.mode", "filtered");
    ASSERT_EQ(0, init(nullptr, nullptr));
    write_packets();
    deinit();
    path_ = only_capture_in(default_dir());
  }

  void write_packets() {
    written_us_ = now_us();
    const auto reset = bytes_of({0x01, 0x03, 0x0c, 0x00});
    const auto complete = bytes_of({0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00});
    const auto acl_out = bytes_of({0x02, 0x2a, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x08,
                                   0x07, 0x04, 0x00, 'p', 'i', 'n', 'g'});
    const auto completed = bytes_of({0x13, 0x05, 0x01, 0x2a, 0x00, 0x01, 0x00});
    const auto acl_in = bytes_of({0x2a, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x09, 0x07, 0x04,
                                  0x00, 'p', 'i', 'n', 'g'});
    ASSERT_EQ(0, writePacket(reset.data(), 4));
    ASSERT_EQ(6, readPacket(4, complete.data(), 6));
    ASSERT_EQ(0, writePacket(acl_out.data(), static_cast<int>(acl_out.size())));
    ASSERT_EQ(7, readPacket(4, completed.data(), 7));
    ASSERT_EQ(16, readPacket(2, acl_in.data(), 16));
  }

  int64_t written_us_ = 0;
  std::string path_;
};

}  // namespace

// btmon's first line of each packet, without its number and time.
std::vector<std::string> btmon_packets(const std::string& out) {
  std::vector<std::string> packets;
  for (const std::string& line : bttest::lines_of(out)) {
    if (line.empty() || (line[0] != '<' && line[0] != '>')) continue;
    std::string head = line.substr(0, line.rfind(" #"));
    head.erase(head.find_last_not_of(' ') + 1);
    packets.push_back(head);
  }
  return packets;
}

// The exchange as btmon shows it: "<" is to the controller, ">" from it.
const std::vector<std::string> kBtmonPackets = {
    "< HCI Command: Reset (0x03|0x0003) plen 0",
    "> HCI Event: Command Complete (0x0e) plen 4",
    "< ACL Data TX: Handle 42 flags 0x02 dlen 12",
    "> HCI Event: Number of Completed Packets (0x13) plen 5",
    "> ACL Data RX: Handle 42 flags 0x02 dlen 12",
};

TEST_F(AnalyserTest, TsharkShowsPacketsDirectionsOpcodesAndTime) {
  std::string tshark = find_program("tshark");
  if (tshark.empty()) GTEST_SKIP() << "tshark is not installed";
  write_exchange();
  ASSERT_FALSE(path_.empty());

  bttest::ProcessResult r = bttest::run_process(
      tshark,
      {"-r", path_, "-T", "fields", "-E", "separator=|", "-e", "frame.time_epoch", "-e",
       "hci_h4.direction", "-e", "hci_h4.type", "-e", "bthci_cmd.opcode", "-e", "bthci_evt.code",
       "-e", "bthci_evt.opcode", "-e", "bthci_acl.chandle", "-e", "btl2cap.cmd_code", "-e",
       "frame.len"},
      {"HOME=" + root_.root()});
  ASSERT_EQ(0, r.exit_status) << r.err;
  // Fields: direction, H4 type, command opcode, event code, completed
  // opcode, ACL handle, L2CAP command, length.
  const std::vector<std::string> expected = {
      "0x00|0x01|0x0c03|||||4", "0x01|0x04||0x0e|0x0c03|||7", "0x00|0x02||||0x002a|0x08|17",
      "0x01|0x04||0x13||||8",   "0x01|0x02||||0x002a|0x09|17",
  };
  std::vector<std::string> lines = bttest::lines_of(r.out);
  ASSERT_EQ(expected.size(), lines.size()) << r.out << r.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t bar = lines[i].find('|');
    ASSERT_NE(std::string::npos, bar) << lines[i];
    EXPECT_EQ(expected[i], lines[i].substr(bar + 1)) << "packet " << i + 1;
    double epoch = strtod(lines[i].substr(0, bar).c_str(), nullptr);
    EXPECT_NEAR(static_cast<double>(written_us_) / 1e6, epoch, 1.0) << lines[i];
  }
}

TEST_F(AnalyserTest, BtmonShowsPacketsDirectionsOpcodesAndTime) {
  std::string btmon = find_program("btmon");
  if (btmon.empty()) GTEST_SKIP() << "btmon is not installed";
  write_exchange();
  ASSERT_FALSE(path_.empty());

  bttest::ProcessResult r = bttest::run_process(btmon, {"-P", "-C", "160", "-T", "-r", path_}, {"TZ=UTC"});
  ASSERT_EQ(0, r.exit_status) << r.err;
  // "<" is to the controller, ">" from it; each packet's first line ends
  // with its number, date and time.
  std::vector<std::string> packets;
  std::vector<std::string> times;
  for (const std::string& line : bttest::lines_of(r.out)) {
    if (line.empty() || (line[0] != '<' && line[0] != '>')) continue;
    size_t hash = line.rfind(" #");
    ASSERT_NE(std::string::npos, hash) << line;
    std::string head = line.substr(0, hash);
    head.erase(head.find_last_not_of(' ') + 1);
    packets.push_back(head);
    std::vector<std::string> tail = split(line.substr(hash + 2), ' ');
    ASSERT_EQ(3u, tail.size()) << line;
    times.push_back(tail[1] + " " + tail[2]);
  }
  EXPECT_EQ(kBtmonPackets, packets) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Reset (0x03|0x0003) ncmd 1"));
  EXPECT_NE(std::string::npos, r.out.find("L2CAP: Echo Request (0x08) ident 7 len 4"));
  EXPECT_NE(std::string::npos, r.out.find("L2CAP: Echo Response (0x09) ident 7 len 4"));

  for (const std::string& t : times) {
    struct tm tm = {};
    const char* rest = strptime(t.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    ASSERT_NE(nullptr, rest) << t;
    double seconds = static_cast<double>(timegm(&tm)) + strtod(rest, nullptr);
    EXPECT_NEAR(static_cast<double>(written_us_) / 1e6, seconds, 1.0) << t;
  }
}

TEST_F(AnalyserTest, TsharkShowsAFilteredCaptureWithDataPacketsCut) {
  std::string tshark = find_program("tshark");
  if (tshark.empty()) GTEST_SKIP() << "tshark is not installed";
  write_exchange(true);
  ASSERT_FALSE(path_.empty());
  // None of the echo's bytes past the L2CAP header are in the file.
  std::vector<uint8_t> file = read_file(path_);
  for (const std::vector<uint8_t>& payload :
       {bytes_of({'p', 'i', 'n', 'g'}), bytes_of({0x08, 0x07, 0x04, 0x00}),
        bytes_of({0x09, 0x07, 0x04, 0x00})}) {
    EXPECT_EQ(file.end(), std::search(file.begin(), file.end(), payload.begin(), payload.end()))
        << bttest::hex(payload);
  }

  bttest::ProcessResult r = bttest::run_process(
      tshark,
      {"-r", path_, "-T", "fields", "-E", "separator=|", "-e", "hci_h4.direction", "-e",
       "hci_h4.type", "-e", "bthci_cmd.opcode", "-e", "bthci_evt.code", "-e", "bthci_evt.opcode",
       "-e", "bthci_acl.chandle", "-e", "btl2cap.cid", "-e", "frame.len", "-e", "frame.cap_len"},
      {"HOME=" + root_.root()});
  ASSERT_EQ(0, r.exit_status) << r.err;
  // Commands and events whole; the ACL packets with their handle and
  // channel, 9 of their 17 bytes captured.
  const std::vector<std::string> expected = {
      "0x00|0x01|0x0c03|||||4|4",        "0x01|0x04||0x0e|0x0c03|||7|7",
      "0x00|0x02||||0x002a|0x0001|17|9", "0x01|0x04||0x13||||8|8",
      "0x01|0x02||||0x002a|0x0001|17|9",
  };
  EXPECT_EQ(expected, bttest::lines_of(r.out)) << r.err;
}

TEST_F(AnalyserTest, BtmonAndTsharkReadTheLiveStreamWhileTheTransportRuns) {
  std::string btmon = find_program("btmon");
  std::string tshark = find_program("tshark");
  std::string stdbuf = find_program("stdbuf");
  if (btmon.empty() || tshark.empty() || stdbuf.empty()) {
    GTEST_SKIP() << "btmon, tshark or stdbuf is not installed";
  }
  switch_on();
  root_.set_property("persist.bt.virtualsniff.stream", "bt.sniff");
  ASSERT_EQ(0, init(nullptr, nullptr));
  // Two viewers at once: btmon, its output line by line into a file, and
  // tshark on the stream turned into pcap.
  std::string viewer = bttest::build_path("bin/sniffstream");
  std::string out = root_.root() + "/btmon.out";
  bttest::ProcessResult by_btmon;
  bttest::ProcessResult by_tshark;
  std::thread btmon_pipe([&] {
    by_btmon = bttest::run_process(
        "/bin/sh",
        {"-c", "\"$0\" bt.sniff | \"$1\" -oL \"$2\" -P -C 160 -T -r /dev/stdin > \"$3\"", viewer,
         stdbuf, btmon, out},
        {"TZ=UTC"}, 60000);
  });
  std::thread tshark_pipe([&] {
    by_tshark = bttest::run_process(
        "/bin/sh",
        {"-c",
         "\"$0\" --pcap bt.sniff | \"$1\" -r - -T fields -E separator=\\| -e hci_h4.direction -e "
         "hci_h4.type -e bthci_cmd.opcode -e bthci_evt.code -e bthci_acl.chandle",
         viewer, tshark},
        {"HOME=" + root_.root()}, 60000);
  });
  auto eventually = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 1000 && !cond(); ++i) usleep(10000);
    return cond();
  };
  bool connected = eventually([&] {
    size_t n = 0;
    for (const bttest::LogLine& l : log_.with_tag("BTSNIFF")) {
      if (l.text.rfind("stream client connected(", 0) == 0) ++n;
    }
    return n == 2;
  });
  if (connected) write_packets();
  // btmon shows every packet while the capture is still open.
  bool shown = connected && eventually([&] {
    std::vector<uint8_t> text = read_file(out);
    return btmon_packets(std::string(text.begin(), text.end())).size() == kBtmonPackets.size();
  });
  deinit();
  btmon_pipe.join();
  tshark_pipe.join();
  ASSERT_TRUE(connected) << by_btmon.err << by_tshark.err;
  EXPECT_TRUE(shown);
  EXPECT_EQ(0, by_btmon.exit_status) << by_btmon.err;
  EXPECT_NE(std::string::npos, by_btmon.err.find("sniffstream: reading @bt.sniff"));
  std::vector<uint8_t> text = read_file(out);
  EXPECT_EQ(kBtmonPackets, btmon_packets(std::string(text.begin(), text.end())));
  // Directions, types, opcodes and handles as in the capture.
  EXPECT_EQ(0, by_tshark.exit_status) << by_tshark.err;
  const std::vector<std::string> expected = {"0x00|0x01|0x0c03||", "0x01|0x04||0x0e|",
                                             "0x00|0x02|||0x002a", "0x01|0x04||0x13|",
                                             "0x01|0x02|||0x002a"};
  EXPECT_EQ(expected, bttest::lines_of(by_tshark.out)) << by_tshark.err;
}

TEST(Sniffstream, UsageWithoutANameAndRecordsLongerThanPcapCarries) {
  std::string viewer = bttest::build_path("bin/sniffstream");
  bttest::ProcessResult r = bttest::run_process(viewer, {"--pcap"});
  EXPECT_EQ(2, r.exit_status) << r.err;
  EXPECT_EQ(0u, r.err.rfind("usage: sniffstream", 0)) << r.err;

  // A stream of the test's own: its one record says it has 2^32 - 4
  // bytes, whose pcap lengths (4 more) would wrap, and ends after 300000.
  sockaddr_un addr;
  socklen_t len = 0;
  ASSERT_EQ(0, socket_make_sockaddr_un("bt.fake", ANDROID_SOCKET_NAMESPACE_ABSTRACT, &addr, &len));
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), len)) << strerror(errno);
  ASSERT_EQ(0, listen(listener, 1));
  std::thread server([listener] {
    int c = accept(listener, nullptr, nullptr);
    std::vector<uint8_t> bytes =
        bytes_of({'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 3, 0xea,
                  0xff, 0xff, 0xff, 0xfc, 0xff, 0xff, 0xff, 0xfc, 0, 0, 0, 1, 0, 0, 0, 0,
                  0x00, 0xe2, 0x5e, 0x1b, 0x35, 0x57, 0x00, 0x00});
    bytes.resize(bytes.size() + 300000, 0x5a);
    for (size_t sent = 0; c >= 0 && sent < bytes.size();) {
      ssize_t n = send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (c >= 0) close(c);
  });
  r = bttest::run_process(viewer, {"--pcap", "bt.fake"});
  server.join();
  close(listener);
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("the stream ended inside a record")) << r.err;
  // The pcap header, then the record cut to pcap's snap length of 262144
  // bytes with the direction header, its original length as large as pcap
  // holds.
  ASSERT_EQ(24u + 16 + 262144, r.out.size());
  const uint8_t* out = reinterpret_cast<const uint8_t*>(r.out.data());
  uint32_t header[4];
  memcpy(header, out + 24, sizeof(header));
  EXPECT_EQ(262144u, header[2]);
  EXPECT_EQ(0xffffffffu, header[3]);
  EXPECT_EQ(1u, be32(out + 40));
}
