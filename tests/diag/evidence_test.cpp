/*
 * Feeds small handmade crash reports to the readers for macOS reports, Windows error reports and
 * the Windows event log, and checks that each is reduced to the same record of process id, time,
 * cause and stack. Input that is damaged or does not fit must give an empty record. The samples
 * share process id 6699, which is 1a2b in the hexadecimal Windows fields. The last tests cover the
 * boot time, the folders where reports lie, and a search that picks a run's report from files on
 * disk.
 */
#include "diag/evidence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace kiv::diag {
namespace {

namespace fs = std::filesystem;

const double MAY1_0820 = 1714551630;  // 2024-05-01 08:20:30 UTC

// Widens ASCII to UTF-16 by putting a zero byte after each character, so "A" becomes 41 00. The
// result is full of zero bytes and must be passed on as a std::string, never as a C string.
std::string utf16le(std::string_view ascii, bool bom = true) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : "";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A macOS report is one line of JSON followed by a second JSON document, so the line break here is
// what separates header and body.
std::string mac_report(const std::string& body) { return "{\"app_name\":\"kiv\"}\n" + body; }

// The faulting thread is the second one, counted from 0; the first has no frames. Offsets are
// decimal here but hexadecimal in the stack: 74560 becomes 12340 and 255 becomes ff. The second
// image has no name, which gives "?".
const std::string MAC_GOOD = mac_report(R"({
  "pid": 6699, "captureTime": "2024-05-01 10:20:30.1234 +0200",
  "exception": {"type": "EXC_BAD_ACCESS", "signal": "SIGSEGV", "subtype": "KERN_INVALID_ADDRESS at 0x0"},
  "faultingThread": 1,
  "threads": [{"frames": []}, {"frames": [
     {"imageIndex": 0, "imageOffset": 74560, "symbol": "kiv::Main::frame"},
     {"imageIndex": 1, "imageOffset": 255}]}],
  "usedImages": [{"name": "kiv"}, {}]})");

TEST(Evidence, MacCaptureTime) {
  // The fraction of a second is dropped, and 10:20:30 at +0200 is 08:20:30 UTC.
  EXPECT_DOUBLE_EQ(time("2024-05-01 10:20:30.1234 +0200"), MAY1_0820);
  // The minus sign covers the minutes too: 10:20:30 at -0130 is 11:50:30 UTC, two hours plus an
  // hour and a half after the constant.
  EXPECT_DOUBLE_EQ(time("2024-05-01 10:20:30.1234 -0130"), MAY1_0820 + 7200 + 5400);
  EXPECT_EQ(time("2024-05-01 10:20:30 +02"), 0);  // 24 characters or fewer
  // Long enough to pass the length check and ending in a valid zone, so it is the date itself that
  // has to fail.
  EXPECT_EQ(time("not a date at all, really +0200"), 0);
}

TEST(Evidence, MacReport) {
  Evidence e = ips(MAC_GOOD);
  EXPECT_EQ(e.pid, 6699);
  EXPECT_DOUBLE_EQ(e.at, MAY1_0820);
  // With a signal present, the cause is the signal and the subtype; the exception type is left
  // out.
  EXPECT_EQ(e.what, "SIGSEGV KERN_INVALID_ADDRESS at 0x0");
  ASSERT_EQ(e.stack.size(), 2u);
  EXPECT_EQ(e.stack[0], "kiv+12340 kiv::Main::frame");
  EXPECT_EQ(e.stack[1], "?+ff");

  // Without a signal the type names the cause; without either "?".
  Evidence typed =
      ips(mac_report(R"({"threads":[{"frames":[]}],"usedImages":[],"exception":{"type":"EXC_CRASH"}})"));
  EXPECT_EQ(typed.what, "EXC_CRASH");
  EXPECT_EQ(ips(mac_report(R"({"threads":[{}],"usedImages":[]})")).what, "?");
}

TEST(Evidence, DamagedMacReportsGiveTheEmptyRecord) {
  // Without a faultingThread the first thread is taken, so the last row fails only because it
  // names image 3 of a list of one.
  const std::string damaged[] = {
      "",
      "only a header line",
      mac_report("{not json"),
      mac_report(R"({"usedImages": []})"),                                        // no threads
      mac_report(R"({"threads": []})"),                                           // no images
      mac_report(R"({"threads": [{}], "usedImages": [], "faultingThread": 1})"),  // thread out of range
      mac_report(
          R"({"threads": [{"frames": [{"imageIndex": 3}]}], "usedImages": [{}]})"),  // image out of range
  };
  for (const auto& d : damaged) EXPECT_TRUE(ips(d).empty()) << d;
}

// The first group of the session GUID carries the process id: 00001a2b is 6699. EventTime counts
// steps of 100 nanoseconds from 1601, so the tests divide by 1e7 and take off the 11644473600
// seconds up to 1970.
std::string wer_text(const std::string& type, const std::string& extra = "") {
  return "\xEF\xBB\xBF"
         "Version=1\r\nEventType=" +
         type +
         "\r\nEventTime=133590000000000000\r\nAppSessionGuid=00001a2b-0001-0002-0003-000400050006\r\n"
         "Sig[3].Value=kiv.exe\r\nSig[6].Value=c0000005\r\nSig[7].Value=0000000000012f40\r\n" +
         extra;
}

TEST(Evidence, WindowsErrorReport) {
  // The byte-order mark of UTF-16 and the one before the first key are both dropped.
  Evidence crash = wer(utf16le(wer_text("APPCRASH")));
  EXPECT_EQ(crash.pid, 6699);
  EXPECT_DOUBLE_EQ(crash.at, 133590000000000000.0 / 1e7 - 11644473600.0);
  EXPECT_EQ(crash.what, "Exception 0xc0000005 (APPCRASH)");
  EXPECT_EQ(crash.stack, std::vector<std::string>{"kiv.exe+12f40"});

  // A buffer overrun swaps the slots: the code from 7, the offset from 6.
  Evidence bex = wer(utf16le(wer_text("BEX64"), false));
  // The code is kept as written, with its leading zeros, while an offset loses them:
  // 0000000000012f40 became 12f40 above.
  EXPECT_EQ(bex.what, "Exception 0x0000000000012f40 (BEX64)");
  EXPECT_EQ(bex.stack, std::vector<std::string>{"kiv.exe+c0000005"});

  // A hang has no faulting address, so its stack stays empty although the same Sig lines are
  // present.
  Evidence hang = wer(utf16le(wer_text("AppHangB1")));
  EXPECT_EQ(hang.what, "Did not answer any more (AppHangB1)");
  EXPECT_TRUE(hang.stack.empty());

  // An event type that is empty counts the same as one that is missing.
  EXPECT_TRUE(wer(utf16le("Version=1\r\nEventType=\r\n")).empty());
  EXPECT_TRUE(wer(utf16le("Version=1\r\n")).empty());
  EXPECT_TRUE(wer("\xFF").empty());  // half a character
}

// The time is passed to the second only; the fraction and the Z are added here.
std::string event_xml(const std::string& pid, const std::string& when) {
  return "<Event><System><TimeCreated SystemTime='" + when +
         ".1234567Z'/></System><EventData><Data Name='ModuleName'>kiv.exe</Data>"
         "<Data Name='ExceptionCode'>c0000005</Data><Data Name='FaultingOffset'>0000000000012f40</Data>"
         "<Data Name='ProcessId'>" +
         pid + "</Data></EventData></Event>";
}

TEST(Evidence, WindowsEventLog) {
  // Only the last event fits both the process id and the start time. The ones before it have
  // another id, a time twenty minutes too early, or no time, and none of them may end the search.
  std::string log = event_xml("0x1b2b", "2024-05-01T08:20:40") + event_xml("0x1a2b", "2024-05-01T08:00:00") +
                    "<Event>no time here</Event>" + event_xml("0x1a2b", "2024-05-01T08:20:31") + "\n";
  Evidence e = event(log, 6699, MAY1_0820);
  EXPECT_EQ(e.pid, 6699);
  EXPECT_DOUBLE_EQ(e.at, MAY1_0820 + 1);  // the older one of the same pid is passed over
  EXPECT_EQ(e.what, "Exception 0xc0000005 (APPCRASH)");
  EXPECT_EQ(e.stack, std::vector<std::string>{"kiv.exe+12f40"});
  // The id is read as hexadecimal even without the prefix.
  EXPECT_EQ(event(event_xml("1a2b", "2024-05-01T08:20:31"), 6699, 0).pid, 6699);  // no 0x
  EXPECT_TRUE(event(log, 7, 0).empty());
  EXPECT_TRUE(event("", 6699, 0).empty());
  EXPECT_TRUE(event("<Event SystemTime='garbage", 6699, 0).empty());
}

TEST(Evidence, BootTime) {
  // Both boot readers return 0 when they find no time.
  EXPECT_EQ(boot_of_proc_stat("cpu  1 2 3\nintr 5\nbtime 1714551630\nprocesses 9\n"), 1714551630);
  EXPECT_EQ(boot_of_proc_stat("cpu  1 2 3\n"), 0);
  EXPECT_EQ(boot_of_proc_stat("btime x\n"), 0);
  EXPECT_EQ(boot_of_sysctl("{ sec = 1714551630, usec = 12 } Wed May  1 08:20:30 2024\n"), 1714551630);
  EXPECT_EQ(boot_of_sysctl(""), 0);
#ifdef __linux__
  double up = booted();  // this machine's own /proc/stat
  // Reading the real machine allows only bounds: after September 2001 and before now.
  EXPECT_GT(up, 1e9);
  EXPECT_LT(up, double(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()));
#endif
}

TEST(Evidence, ReportFolders) {
  // The closing slash is a signal to the search: such a folder holds the report files themselves.
  // Without it, as for Windows below, the folder holds one subfolder per report.
  EXPECT_EQ(folder("macOS", "/Users/a", nullptr, nullptr),
            (std::vector<std::string>{"/Users/a/Library/Logs/DiagnosticReports/",
                                      "/Users/a/Library/Logs/DiagnosticReports/Retired/"}));
  EXPECT_EQ(folder("Windows", nullptr, "C:\\Users\\a\\AppData\\Local", "C:\\ProgramData"),
            (std::vector<std::string>{"C:/Users/a/AppData/Local/Microsoft/Windows/WER/ReportArchive",
                                      "C:/Users/a/AppData/Local/Microsoft/Windows/WER/ReportQueue",
                                      "C:/ProgramData/Microsoft/Windows/WER/ReportArchive",
                                      "C:/ProgramData/Microsoft/Windows/WER/ReportQueue"}));
  EXPECT_TRUE(folder("Linux", "/home/a", nullptr, nullptr).empty());
}

class EvidenceSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side apart; the removal
    // clears what an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / ("kiv-evidence-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "mac");
    fs::create_directories(dir / "wer");
  }
  void TearDown() override { fs::remove_all(dir); }
  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before a search reads it.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  fs::path dir;
};

TEST_F(EvidenceSearch, FindsTheReportOfThePidSinceTheStart) {
  double now = double(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // A run started an hour before the fixtures' crash time; report files are written now.
  nlohmann::json beat = {{"exe", "kiv.app"}, {"at", MAY1_0820 - 3600}};
  // The content matches the wanted process id, so only the file name can rule it out.
  put(dir / "mac" / "other-2024.ips", MAC_GOOD);  // wrong program name
  put(dir / "mac" / "kiv-2024-05-01.ips", mac_report(R"({"pid": 1, "threads": [{}], "usedImages": []})"));
  put(dir / "mac" / "kiv-2024-05-02.ips", MAC_GOOD);
  std::vector<std::string> mac = {(dir / "mac").string() + "/"};
  Evidence e = search(beat, 6699, mac);
  EXPECT_EQ(e.what, "SIGSEGV KERN_INVALID_ADDRESS at 0x0");
  EXPECT_TRUE(search(beat, 42, mac).empty());
  // A report older than the run (by its capture time or its file's time) is not the run's.
  EXPECT_TRUE(search({{"exe", "kiv.app"}, {"at", MAY1_0820 + 10}}, 6699, mac).empty());
  // The start lies an hour ahead of the clock, so the file's time is too old as well as the
  // capture time.
  EXPECT_TRUE(search({{"exe", "kiv.app"}, {"at", now + 3600}}, 6699, mac).empty());

  // The run starts at the very time of the report, which still counts as since the start.
  nlohmann::json win = {{"exe", "kiv.exe"}, {"at", 133590000000000000.0 / 1e7 - 11644473600.0}};
  put(dir / "wer" / "AppCrash_kiv.exe_1234" / "Report.wer", utf16le(wer_text("APPCRASH")));
  put(dir / "wer" / "Critical_kiv.exe_1" / "Report.wer", utf16le(wer_text("APPCRASH")));
  Evidence w = search(win, 6699, {(dir / "wer").string()});
  EXPECT_EQ(w.what, "Exception 0xc0000005 (APPCRASH)");
  // A folder listed for files does not look at report folders, and a missing folder is nothing.
  EXPECT_TRUE(search(win, 6699, {(dir / "wer").string() + "/", (dir / "none").string()}).empty());
  // A heartbeat that is not a JSON object finds nothing, even where a fitting report exists.
  EXPECT_TRUE(search(nlohmann::json::array(), 6699, mac).empty());
}

}  // namespace
}  // namespace kiv::diag
