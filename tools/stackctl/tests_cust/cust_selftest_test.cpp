// stackctl 10, the customization self-test, run as a program against
// libcustdata fixtures: its output line by line, and the error count.
#include <ctype.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "test_support.h"

using bttest::build_path;
using bttest::FakeStackServer;
using bttest::lines_of;
using bttest::ProcessResult;
using bttest::run_process;
using bttest::TempSysroot;

namespace {

using Lines = std::vector<std::string>;

// a is taken by value, so the result is a new list and neither operand changes; this is how the
// expected-line lists below are put together.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sets LD_LIBRARY_PATH for the life of the object ("" unsets it), so that
// stackctl loads the libcustdata build in that folder.
class LibraryPath {
 public:
  explicit LibraryPath(const std::string& dir) {
    // The old value is saved before it is changed so the destructor can put it back, or unset the
    // variable if there was none.
    const char* old = getenv("LD_LIBRARY_PATH");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    if (dir.empty()) {
      unsetenv("LD_LIBRARY_PATH");
    } else {
      setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
    }
  }
  // Run when run_with returns, after the child has exited, so later tests see the environment as
  // it was.
  ~LibraryPath() {
    if (had_old_) {
      setenv("LD_LIBRARY_PATH", old_.c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

// An expected line: '@' stands for an address (printed with %p, not null):
// "0x" and one or more lower-case hexadecimal digits.
bool line_matches(const std::string& expected, const std::string& actual) {
  // a is the current position in actual; each ordinary expected character must match the character
  // at a.
  size_t a = 0;
  for (char c : expected) {
    if (c != '@') {
      if (a >= actual.size() || actual[a] != c) return false;
      ++a;
      continue;
    }
    // A '@' needs "0x" followed by as many lower-case hex digits as follow: "0x7f3a" matches,
    // "(nil)" and "0X1F" do not.
    if (actual.compare(a, 2, "0x") != 0) return false;
    a += 2;
    size_t digits = 0;
    while (a < actual.size() && isxdigit(static_cast<unsigned char>(actual[a])) &&
           !isupper(static_cast<unsigned char>(actual[a]))) {
      ++a;
      ++digits;
    }
    // "0x" alone, with no digits, does not count as an address.
    if (digits == 0) return false;
  }
  // Anything in actual past the last expected character makes the match fail.
  return a == actual.size();
}

// Lines are compared pairwise only up to the shorter list; a missing or extra line then shows up
// as one size mismatch instead of an access past the end.
void expect_lines(const Lines& expected, const std::string& out) {
  Lines actual = lines_of(out);
  for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    EXPECT_TRUE(line_matches(expected[i], actual[i]))
        << "line " << i + 1 << "\n  expected: " << expected[i] << "\n  actual:   " << actual[i];
  }
  EXPECT_EQ(expected.size(), actual.size()) << out;
}

// Counts lines that start with prefix; used to count "[ERROR]" lines and the fallback checks.
int count_of(const std::string& out, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : lines_of(out)) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : lines_of(out)) {
    if (l == line) return true;
  }
  return false;
}

class CustSelfTest : public ::testing::Test {
 protected:
  // stackctl opens the request channel before every command, so a stack
  // server must be there; the self-test itself sends nothing.
  ProcessResult run_with(const std::string& fixture) {
    // An empty fixture name unsets the variable, so stackctl loads whichever libcustdata it finds
    // without the override.
    LibraryPath path(fixture.empty() ? "" : build_path("tests/custdata/" + fixture));
    ProcessResult result = run_process(build_path("bin/stackctl"), {"10"});
    // The check runs on every call, so every test also confirms that command 10 sends no datagram.
    EXPECT_TRUE(server_.received().empty()) << "the self-test does not talk to the stack server";
    return result;
  }

  TempSysroot root_;
  // Declared after root_, so the server starts once the sysroot exists and stops before the
  // sysroot is removed.
  FakeStackServer server_;
};

// The dump of the consistent fixture's tables.
const Lines kConsistentDump = {
    "dumpCust",
    "g_cust_table=@, g_cust_table_size=3",
    "0 : Alpha=0x10",
    "1 : Beta=0x20",
    "2 : Gamma=@",
    "g_dev_config=@, g_dev_config_size=3",
    "0 : dev=dev-one, config=@",
    "  0 : Beta=0x21 cid=2",
    "1 : dev=dev-none, config=(nil)",
    "2 : dev=dev-all, config=@",
    "  0 : Gamma=0x33 cid=3",
    "  1 : Alpha=0x11 cid=1",
    "  2 : Beta=0x22 cid=2",
};

TEST_F(CustSelfTest, ConsistentTablesPassWithTheLibrarysOwnLinesInterleaved) {
  ProcessResult r = run_with("consistent");
  EXPECT_EQ(0, r.exit_status) << r.err;
  const Lines& dump = kConsistentDump;
  // After each error-handling call the library dumps its tables, so the dump repeats four times
  // between the test lines, with a fifth copy inside "Show config table".
  Lines expected =
      Lines{"initCust : cust table size=3(@), dev num=3(@)",
            "Start verifying cust table",
            "Error testing",
            "getCustID failed : Test error handling"} +
      dump + Lines{"getCustValue failed : cid=0, value=@"} + dump +
      Lines{"End verifying cust table",
            "Start verifying device table",
            "Start verifying device dev-one",
            "Verify getDevCustValue return value in cust table if dev did not contain name=Alpha, "
            "cid(1), value=0x10",
            "getDevCustValue : cannot get cid(1) in did(1). Try cust table",
            "Start verifying device dev-none",
            "Start verifying device dev-all",
            "Error testing",
            "getDeviceID failed : Test error handling"} +
      dump +
      Lines{"getDevCustValue failed : try getCustValue. did=0, cid=0, value=@,",
            "getCustValue failed : cid=0, value=@"} +
      dump +
      Lines{"getDevCustValue failed : try getCustValue. did=0, cid=1, value=@,",
            "Test completed : error case = 0",
            "Show config table +"} +
      dump + Lines{"Show config table -"};
  expect_lines(expected, r.out);
}

TEST_F(CustSelfTest, SampleTablesOfTheStandInAreConsistent) {
  ProcessResult r = run_with("");
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ(0, count_of(r.out, "[ERROR]")) << r.out;
  EXPECT_TRUE(has_line(r.out, "Test completed : error case = 0")) << r.out;
  // These four devices come from the library loaded without a fixture.
  for (const char* name : {"phone-v2", "tablet-10", "reference-board", "car-kit"}) {
    EXPECT_TRUE(has_line(r.out, std::string("Start verifying device ") + name)) << name;
  }
  // Two devices override some items, one has no configuration, one carries
  // every name: two fall-back checks.
  EXPECT_EQ(2, count_of(r.out, "Verify getDevCustValue return value in cust table"));
  EXPECT_TRUE(has_line(r.out, "Show config table -"));
}

TEST_F(CustSelfTest, DuplicatedCommonNameCountsOneError) {
  ProcessResult r = run_with("duplicate_name");
  EXPECT_EQ(0, r.exit_status);
  EXPECT_TRUE(has_line(r.out, "[ERROR] retrieve cid(3) of Alpha failed : return 1")) << r.out;
  // The duplicate name makes one lookup return 1; that one failure gives exactly one error line
  // and an error count of 1.
  EXPECT_EQ(1, count_of(r.out, "[ERROR]"));
  EXPECT_TRUE(has_line(r.out, "Test completed : error case = 1"));
}

TEST_F(CustSelfTest, EmptyCommonTableFailsOnlyTheUnknownDeviceLookupOfTheFirstItem) {
  ProcessResult r = run_with("empty_common");
  EXPECT_EQ(0, r.exit_status);
  Lines actual = lines_of(r.out);
  // Returns the index of the first line equal to line, or -1 when there is none.
  auto at = [&](const std::string& line) {
    for (size_t i = 0; i < actual.size(); ++i) {
      if (actual[i] == line) return static_cast<int>(i);
    }
    return -1;
  };
  // Nothing between the start of the common table check and its error testing.
  int start = at("Start verifying cust table");
  ASSERT_GE(start, 0) << r.out;
  // With no common items, the check goes straight to error testing.
  EXPECT_EQ("Error testing", actual[start + 1]);
  EXPECT_TRUE(
      has_line(r.out, "[ERROR] Error testing getCustValue(BT_DEVICE_UNKNOWN, 1, &value) failed"))
      << r.out;
  EXPECT_EQ(1, count_of(r.out, "[ERROR]"));
  EXPECT_TRUE(has_line(r.out, "Test completed : error case = 1"));
  // With no common items, no device lookup falls back to the common table.
  EXPECT_EQ(0, count_of(r.out, "Verify getDevCustValue"));
}

TEST_F(CustSelfTest, DevicesWithoutConfigurationAreOnlyLookedUpByName) {
  ProcessResult r = run_with("no_config");
  EXPECT_EQ(0, r.exit_status);
  Lines actual = lines_of(r.out);
  Lines devices;
  // Keeps the three lines after the device-table header, or fewer if the output ends sooner; if
  // the header appears more than once, the last one wins.
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == "Start verifying device table") {
      devices.assign(actual.begin() + i + 1, actual.begin() + std::min(actual.size(), i + 4));
    }
  }
  EXPECT_EQ((Lines{"Start verifying device dev-a", "Start verifying device dev-b", "Error testing"}),
            devices);
  EXPECT_EQ(0, count_of(r.out, "[ERROR]"));
  EXPECT_TRUE(has_line(r.out, "Test completed : error case = 0"));
}

TEST_F(CustSelfTest, DeviceValueShadowedByAnEarlierEntryAndDuplicatedDeviceName) {
  ProcessResult r = run_with("device_mismatch");
  EXPECT_EQ(0, r.exit_status);
  // The first device entry for cid 2 hides the later one, so 0x21 comes back where 0x22 was
  // listed; the repeated device name fails its id lookup. Together these are two errors.
  EXPECT_TRUE(has_line(
      r.out, "[ERROR] value 0x21 returned by getDevCustValue(1, 2) incorrect. expected : 0x22"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "[ERROR] retrieve did(2) of dev-one failed : return 1"));
  EXPECT_EQ(2, count_of(r.out, "[ERROR]"));
  EXPECT_TRUE(has_line(r.out, "Test completed : error case = 2"));
}

// The library stops the process on a configuration name the common table
// lacks; its explanation must reach the operator before the process ends.
TEST_F(CustSelfTest, ConfigurationNameMissingFromTheCommonTableStopsWithItsReason) {
  ProcessResult r = run_with("missing_name");
  // The process is killed by SIGABRT, reported as 128 plus the signal number, so the self-test
  // never prints its completion line.
  EXPECT_EQ(128 + SIGABRT, r.exit_status);
  EXPECT_TRUE(has_line(r.out, "getCustID failed : Omega")) << r.out;
  EXPECT_TRUE(has_line(r.out, "[CUST] Can not find device(dev-bad) cust(Omega) in "
                              "g_config_table in bt_cust_table"))
      << r.out;
  EXPECT_EQ(0, count_of(r.out, "Test completed"));
}

}  // namespace
