// libcustcfg through its exported functions, over tables the tests hand to a
// libcustdata of their own (fake_custdata).
#include <android/log.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "cust_cfg.h"
#include "fake_custdata.h"
#include "test_support.h"

using bttest::LogCapture;

namespace {

// Tag that the library's own logger writes under: lines land here only while no callback is
// installed, all at ANDROID_LOG_DEBUG.
const char kTag[] = "[BT][CUST]";
// Gamma's common value is this text's address, so the expected dump line shows that address rather
// than a small number.
const char kGammaText[] = "gamma text";

std::vector<std::string> g_lines;
// Callback handed to initCust: keeps every line in order so that a test can compare the whole
// output exactly.
int record_line(const char* text) {
  g_lines.emplace_back(text);
  return 0;
}

std::vector<std::string> g_other_lines;
// Second sink, so a later initCust can be shown to replace the first callback rather than add to
// it.
int record_other_line(const char* text) {
  g_other_lines.emplace_back(text);
  return 0;
}

using Lines = std::vector<std::string>;

// Sends lines to stderr, the only output EXPECT_EXIT can match in the death test.
int stderr_line(const char* text) { return fprintf(stderr, "%s\n", text); }

// Formats with %p so that expected addresses, and "(nil)" for null, read the way the library
// prints them.
std::string ptr(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

// Joins expected line lists, as in a failure line followed by the full dump().
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CustLookup : public ::testing::Test {
 protected:
  // Three common items; one device overriding one item, one without a
  // configuration, one carrying every name in another order.
  CustEntry common_[3] = {
      {"Alpha", 0x10}, {"Beta", 0x20}, {"Gamma", reinterpret_cast<CustValue>(kGammaText)}};
  // Entries end at a null name; cid starts at 0 and is filled in by initCust.
  DevConfigEntry one_[2] = {{"Beta", 0x21, 0}, {nullptr, 0, 0}};
  // Every common name in a different order (Gamma, Alpha, Beta), so the resolved cids 3, 1, 2 show
  // they come from the common table's order.
  DevConfigEntry all_[4] = {
      {"Gamma", 0x33, 0}, {"Alpha", 0x11, 0}, {"Beta", 0x22, 0}, {nullptr, 0, 0}};
  // dev-none has a null configuration, which sends every lookup for it to the common table.
  DevCustEntry devices_[3] = {{"dev-one", one_}, {"dev-none", nullptr}, {"dev-all", all_}};

  // Module state is process-wide, so each test starts as if initCust had never run;
  // fake_custdata_set also zeroes the fake's call counters.
  void SetUp() override {
    // Back to the state before any initCust (module state is process-wide).
    g_log_callback = nullptr;
    g_cust_table = nullptr;
    g_cust_table_size = 0;
    g_dev_config = nullptr;
    g_dev_config_size = 0;
    fake_custdata_set(common_, 3, devices_, 3);
    g_lines.clear();
    g_other_lines.clear();
  }

  // Initialises with record_line and drops the summary line, so that a test sees only the lines
  // its own calls produce.
  void init() {
    ASSERT_EQ(1, initCust(record_line));
    g_lines.clear();
  }

  // Output expected after any failed lookup: common entries with 0-based indexes, then each device
  // with its configuration pointer and, indented, each entry with its resolved cid.
  Lines dump() const {
    return {"dumpCust",
            "g_cust_table=" + ptr(common_) + ", g_cust_table_size=3",
            "0 : Alpha=0x10",
            "1 : Beta=0x20",
            "2 : Gamma=" + ptr(kGammaText),
            "g_dev_config=" + ptr(devices_) + ", g_dev_config_size=3",
            "0 : dev=dev-one, config=" + ptr(one_),
            "  0 : Beta=0x21 cid=2",
            "1 : dev=dev-none, config=(nil)",
            "2 : dev=dev-all, config=" + ptr(all_),
            "  0 : Gamma=0x33 cid=3",
            "  1 : Alpha=0x11 cid=1",
            "  2 : Beta=0x22 cid=2"};
  }

  // A value lookup that finds nothing, called with &value_: 0, value_ left
  // as it was, and these lines then a dump of both tables.
  template <typename Lookup>
  void expect_nothing_found(Lookup lookup, const Lines& lines) {
    g_lines.clear();
    // A marker value, so that any store by the failed lookup shows up as a change.
    value_ = 0x5A5A;
    EXPECT_EQ(0, lookup(&value_));
    EXPECT_EQ(0x5A5Au, value_) << "a failed lookup stores nothing";
    EXPECT_EQ(lines + dump(), g_lines);
  }
  // Failure lines print the output pointer, here &value_.
  std::string value_at() const { return ptr(&value_); }

  CustValue value_ = 0;
};

using CustLookupDeathTest = CustLookup;

// One fetch of each table, the callback kept, and every configuration entry given the 1-based
// index of its name in the common table: all_[0] is Gamma, third in common_, so 3.
TEST_F(CustLookup, InitFetchesTheTablesOnceAndResolvesEveryConfigurationEntry) {
  ASSERT_EQ(1, initCust(record_line));
  EXPECT_EQ(1, fake_custdata_cust_calls());
  EXPECT_EQ(1, fake_custdata_dev_calls());
  EXPECT_EQ(record_line, g_log_callback);
  EXPECT_EQ(common_, g_cust_table);
  EXPECT_EQ(3u, g_cust_table_size);
  EXPECT_EQ(devices_, g_dev_config);
  EXPECT_EQ(3u, g_dev_config_size);
  EXPECT_EQ(2u, one_[0].cid);
  EXPECT_EQ(3u, all_[0].cid) << "cid follows the common table, not the device's order";
  EXPECT_EQ(1u, all_[1].cid);
  EXPECT_EQ(2u, all_[2].cid);
  EXPECT_EQ(0u, all_[3].cid) << "the terminating entry is left alone";
  // Every name resolves, so the only line is the summary.
  EXPECT_EQ((Lines{"initCust : cust table size=3(" + ptr(common_) +
                                     "), dev num=3(" + ptr(devices_) + ")"}),
            g_lines);
}

// IDs are the 1-based index of the first entry whose name matches; the second half shows that a
// later duplicate never wins.
TEST_F(CustLookup, NamesGiveOneBasedIdentifiersOfTheFirstMatch) {
  init();
  EXPECT_EQ(1, getCustID("Alpha"));
  EXPECT_EQ(3, getCustID("Gamma"));
  EXPECT_EQ(1, getDeviceID("dev-one"));
  EXPECT_EQ(3, getDeviceID("dev-all"));
  EXPECT_TRUE(g_lines.empty());

  // "A" sits at indexes 0 and 2, so getCustID gives 1, not 3.
  CustEntry twice[] = {{"A", 1}, {"B", 2}, {"A", 3}};
  DevCustEntry same[] = {{"d", nullptr}, {"d", nullptr}};
  fake_custdata_set(twice, 3, same, 2);
  init();
  EXPECT_EQ(1, getCustID("A"));
  EXPECT_EQ(1, getDeviceID("d"));
}

// A miss gives the unknown ID, one failure line naming the name (NULL for a null name), then a
// dump of both tables.
TEST_F(CustLookup, UnknownOrNullNamesGiveZeroWithALineAndADump) {
  init();
  EXPECT_EQ(BT_CUST_UNKNOWN, getCustID("Delta"));
  EXPECT_EQ((Lines{"getCustID failed : Delta"} + dump()), g_lines);
  g_lines.clear();
  EXPECT_EQ(BT_CUST_UNKNOWN, getCustID(nullptr));
  EXPECT_EQ((Lines{"getCustID failed : NULL"} + dump()), g_lines);
  g_lines.clear();
  EXPECT_EQ(BT_DEVICE_UNKNOWN, getDeviceID("dev-x"));
  EXPECT_EQ((Lines{"getDeviceID failed : dev-x"} + dump()), g_lines);
  g_lines.clear();
  EXPECT_EQ(BT_DEVICE_UNKNOWN, getDeviceID(nullptr));
  EXPECT_EQ((Lines{"getDeviceID failed : NULL"} + dump()), g_lines);
}

// Only cid 1 to 3 name an entry: 0, 4 and the largest uint32_t each fail, leave the value alone
// and dump.
TEST_F(CustLookup, CommonValuesOnlyForIdentifiersWithinTheTable) {
  init();
  CustValue value = 0;
  EXPECT_EQ(1, getCustValue(1, &value));
  EXPECT_EQ(0x10u, value);
  EXPECT_EQ(1, getCustValue(3, &value)) << "the last entry";
  EXPECT_EQ(reinterpret_cast<CustValue>(kGammaText), value);
  EXPECT_TRUE(g_lines.empty());

  for (uint32_t cid : {0u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(cid);
    expect_nothing_found([cid](CustValue* v) { return getCustValue(cid, v); },
                         {"getCustValue failed : cid=" + std::to_string(cid) +
                          ", value=" + value_at()});
  }
}

// getDevCustValue(did, cid): dev-one's Beta override, 0x21, wins over 0x20; a cid missing from the
// device, or a device without a configuration, falls back to the common value after one line.
TEST_F(CustLookup, DeviceValueWinsAndOtherItemsComeFromTheCommonTable) {
  init();
  CustValue value = 0;
  EXPECT_EQ(1, getDevCustValue(1, 2, &value));
  EXPECT_EQ(0x21u, value);
  EXPECT_EQ(1, getDevCustValue(3, 3, &value));
  EXPECT_EQ(0x33u, value);
  EXPECT_TRUE(g_lines.empty()) << "a device's own value logs nothing";

  EXPECT_EQ(1, getDevCustValue(1, 1, &value));
  EXPECT_EQ(0x10u, value);
  EXPECT_EQ((Lines{"getDevCustValue : cannot get cid(1) in did(1). Try cust table"}),
            g_lines);

  g_lines.clear();
  EXPECT_EQ(1, getDevCustValue(2, 2, &value)) << "device without a configuration";
  EXPECT_EQ(0x20u, value);
  EXPECT_EQ((Lines{"getDevCustValue : cannot get cid(2) in did(2). Try cust table"}),
            g_lines);

  // cid 4 is in neither table: the fallback line, then getCustValue's failure and the dump.
  SCOPED_TRACE("in neither table");
  expect_nothing_found([](CustValue* v) { return getDevCustValue(1, 4, v); },
                       {"getDevCustValue : cannot get cid(4) in did(1). Try cust table",
                        "getCustValue failed : cid=4, value=" + value_at()});
}

// did 0 and a did past the device table both go straight to the common table, with a single line
// and no dump.
TEST_F(CustLookup, UnknownDeviceIsLookedUpInTheCommonTable) {
  init();
  CustValue value = 0;
  EXPECT_EQ(1, getDevCustValue(BT_DEVICE_UNKNOWN, 1, &value));
  EXPECT_EQ(0x10u, value);
  EXPECT_EQ((Lines{"getDevCustValue failed : try getCustValue. did=0, cid=1, "
                                     "value=" +
                                     ptr(&value) + ","}),
            g_lines);

  g_lines.clear();
  EXPECT_EQ(1, getDevCustValue(4, 2, &value)) << "did past the device table";
  EXPECT_EQ(0x20u, value);
  EXPECT_EQ(1u, g_lines.size());

  // Both IDs unknown: the device line, then the common lookup's failure, then the dump.
  expect_nothing_found(
      [](CustValue* v) { return getDevCustValue(BT_DEVICE_UNKNOWN, BT_CUST_UNKNOWN, v); },
      {"getDevCustValue failed : try getCustValue. did=0, cid=0, value=" + value_at() + ",",
       "getCustValue failed : cid=0, value=" + value_at()});
}

TEST_F(CustLookup, NullValuePointerFailsEveryValueLookup) {
  init();
  EXPECT_EQ(0, getCustValue(1, nullptr));
  EXPECT_EQ((Lines{"getCustValue failed : cid=1, value=(nil)"} + dump()),
            g_lines);
  g_lines.clear();
  EXPECT_EQ(0, getDevCustValue(1, 2, nullptr));
  EXPECT_EQ((Lines{"getDevCustValue failed : try getCustValue. did=1, cid=2, "
                                     "value=(nil),",
                                     "getCustValue failed : cid=2, value=(nil)"} +
                dump()),
            g_lines);
  EXPECT_EQ(0x21u, one_[0].value);
  EXPECT_EQ(0x10u, common_[0].value);
}

// Lookups may come before initCust: they fail, and their lines go to the
// Android log because no callback is installed yet.
TEST_F(CustLookup, LookupsBeforeInitFailAndLogToTheAndroidLog) {
  // Installs no callback: every line, including the dumps of the empty tables, must reach the
  // Android log.
  LogCapture log;
  CustValue value = 0x5A5A;
  EXPECT_EQ(0, getCustID("Alpha"));
  EXPECT_EQ(0, getDeviceID("dev-one"));
  EXPECT_EQ(0, getCustValue(1, &value));
  EXPECT_EQ(0, getDevCustValue(1, 1, &value));
  EXPECT_EQ(0x5A5Au, value);
  debug_log("early line %d", 7);
  EXPECT_TRUE(log.has(kTag, ANDROID_LOG_DEBUG, "getCustID failed : Alpha"));
  EXPECT_TRUE(log.has(kTag, ANDROID_LOG_DEBUG, "g_cust_table=(nil), g_cust_table_size=0"));
  EXPECT_TRUE(log.has(kTag, ANDROID_LOG_DEBUG, "g_dev_config=(nil), g_dev_config_size=0"));
  EXPECT_TRUE(log.has(kTag, ANDROID_LOG_DEBUG, "early line 7"));
  // Counts stay 0: only initCust fetches the tables.
  EXPECT_EQ(0u, fake_custdata_cust_calls()) << "lookups never fetch the tables themselves";
}

// A null callback installs cust_log, which writes every line to the Android log under kTag at
// debug priority, and none to record_line.
TEST_F(CustLookup, InitWithoutCallbackLogsUnderTheCustTag) {
  LogCapture log;
  ASSERT_EQ(1, initCust(nullptr));
  EXPECT_EQ(cust_log, g_log_callback);
  EXPECT_TRUE(log.has(kTag, ANDROID_LOG_DEBUG,
                      "initCust : cust table size=3(" + ptr(common_) + "), dev num=3(" +
                          ptr(devices_) + ")"));
  log.clear();
  EXPECT_EQ(0, getCustID("Delta"));
  std::vector<std::string> texts;
  for (const auto& line : log.with_tag(kTag)) {
    EXPECT_EQ(ANDROID_LOG_DEBUG, line.priority);
    texts.push_back(line.text);
  }
  EXPECT_EQ((Lines{"getCustID failed : Delta"} + dump()), texts);
  EXPECT_TRUE(g_lines.empty());
}

// A second initCust takes the new callback and fetches again: counts of 1 after fake_custdata_set
// zeroed them; config2's Alpha gets cid 2 from common2's order.
TEST_F(CustLookup, SecondInitTakesTheNewCallbackAndFetchesTheTablesAgain) {
  init();
  CustEntry common2[] = {{"Beta", 0x200}, {"Alpha", 0x100}};
  DevConfigEntry config2[] = {{"Alpha", 0x101, 0}, {nullptr, 0, 0}};
  DevCustEntry devices2[] = {{"dev-two", config2}};
  fake_custdata_set(common2, 2, devices2, 1);

  ASSERT_EQ(1, initCust(record_other_line));
  EXPECT_EQ(1, fake_custdata_cust_calls());
  EXPECT_EQ(1, fake_custdata_dev_calls());
  EXPECT_EQ(2u, config2[0].cid);
  CustValue value = 0;
  EXPECT_EQ(1, getDevCustValue(1, 2, &value));
  EXPECT_EQ(0x101u, value);
  EXPECT_EQ(1, getCustValue(1, &value));
  EXPECT_EQ(0x200u, value);
  // Gamma is gone with the old table, so this miss is logged to record_other_line.
  EXPECT_EQ(0, getCustID("Gamma"));
  EXPECT_TRUE(g_lines.empty()) << "the first callback hears nothing more";
  ASSERT_GE(g_other_lines.size(), 2u);
  EXPECT_EQ("initCust : cust table size=2(" + ptr(common2) + "), dev num=1(" + ptr(devices2) + ")",
            g_other_lines[0]);
  EXPECT_EQ("getCustID failed : Gamma", g_other_lines[1]);
}

// A negative count would make every walk run past the table.
TEST_F(CustLookup, NegativeTableCountsAreTakenAsEmpty) {
  // Negative counts each get a refusal line and are stored as 0; the summary still prints the raw
  // -1 and -3.
  fake_custdata_set(common_, -1, devices_, -3);
  ASSERT_EQ(1, initCust(record_line));
  EXPECT_EQ(0u, g_cust_table_size);
  EXPECT_EQ(0u, g_dev_config_size);
  EXPECT_EQ((Lines{
                "initCust : cust table size -1 refused, taken as 0",
                "initCust : device table size -3 refused, taken as 0",
                "initCust : cust table size=-1(" + ptr(common_) + "), dev num=-3(" + ptr(devices_) +
                    ")"}),
            g_lines);
  CustValue value = 0;
  EXPECT_EQ(0, getCustValue(1, &value));
  EXPECT_EQ(0, getDeviceID("dev-one"));
}

// 300 characters come out as 199; 199 and 198 come through whole.
TEST_F(CustLookup, LogLinesAreCutAt199Characters) {
  init();
  debug_log("%s", std::string(300, 'x').c_str());
  debug_log("%s", std::string(199, 'y').c_str());
  debug_log("%s", std::string(198, 'z').c_str());
  ASSERT_EQ(3u, g_lines.size());
  EXPECT_EQ(std::string(199, 'x'), g_lines[0]);
  EXPECT_EQ(std::string(199, 'y'), g_lines[1]);
  EXPECT_EQ(std::string(198, 'z'), g_lines[2]);
}

// A configuration name absent from the common table aborts initCust: failure line, dump, then the
// fatal line naming the device and the item.
TEST_F(CustLookupDeathTest, ConfigurationNameMissingFromTheCommonTableStopsTheProcess) {
  CustEntry common[] = {{"Alpha", 1}};
  DevConfigEntry config[] = {{"Alpha", 2, 0}, {"Omega", 3, 0}, {nullptr, 0, 0}};
  DevCustEntry devices[] = {{"dev-bad", config}};
  fake_custdata_set(common, 1, devices, 1);
  EXPECT_EXIT(initCust(stderr_line), ::testing::KilledBySignal(SIGABRT),
              "getCustID failed : Omega\ndumpCust\n.*"
              "\\[CUST\\] Can not find device\\(dev-bad\\) cust\\(Omega\\) in g_config_table "
              "in bt_cust_table");
}

}  // namespace
