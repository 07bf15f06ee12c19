/*
 * Digs out what the operating system itself recorded about a crashed process and boils it down to
 * an Evidence with process id, time, cause and stack. search() walks the report folders given by
 * folder() and hands each candidate to ips() or wer(), while event() picks a match from the event
 * log text that events() fetched. The parsers work on plain text and keep no state, so they need
 * no particular system. Times are brought to Unix seconds, so that they can be compared with a
 * heartbeat. Unreadable input yields an empty Evidence or 0, not an exception.
 */
#include "diag/evidence.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/json_in.h"

namespace kiv::diag {

namespace {

namespace fs = std::filesystem;

// The largest system record read: crash reports are tens of kilobytes.
constexpr std::uintmax_t RECORD_MOST = 8u << 20;
constexpr double EARLY_S = 5;  // a report may be stamped a little before the run's own start

// The casts to unsigned char matter: isspace is undefined for the negative values that bytes of
// non-ASCII text can have as plain char.
std::string_view strip(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view cut(std::string_view s, std::size_t most) {
  // Cut by characters so that a cut never splits one.
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and aren't counted. Cutting "aéb" to 2
    // steps over the second byte of "é" and stops at "b", which keeps three bytes.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (n++ == most) return s.substr(0, i);
  }
  return s;
}

// Keeps the last digit, so "0000" becomes "0" and "0001a2b" becomes "1a2b"; an empty text stays
// empty.
std::string no_leading_zeros(std::string_view s) {
  std::size_t i = 0;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return std::string(s.substr(i));
}

std::optional<std::int64_t> hex_number(std::string_view s) {
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // The whole text must be hexadecimal; trailing characters, an empty text or a value too large
  // for 64 signed bits give nothing.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Unlike hex_number(), accepts text after the digits: "12 x" gives 12. Callers that need an exact
// field cut it out first.
std::optional<std::int64_t> whole(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return v;
}

std::optional<std::string> read_small(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // The size is only an upper limit, not the amount to read: files under /proc report 0 and are
  // still read to their end.
  if (ec || size > RECORD_MOST) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end of a year and the month formula
  // needs no special case. For 1970-01-01 the year becomes 1969, giving era 4, year 369 of it, day
  // 306 of that year, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 (little-endian unless a byte-order mark says otherwise) as UTF-8; a lone surrogate
// becomes U+FFFD. A leading mark is kept, as the report's own first key carries it.
std::string utf16(std::string_view bytes) {
  bool big = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  // Stops before a single byte left over at the end.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = unit(i);
    // A high surrogate counts only if a complete second unit follows and is a low one. D83D DE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra step skips the second unit.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

std::string text_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Reads the first 19 characters as "YYYY-MM-DD?HH:MM:SS" and ignores what follows, such as
// fractions or a zone. The character between date and time isn't checked, so both "T" and a blank
// work. "1970-01-02T00:01:00" gives 86460.
std::optional<double> utc_seconds(std::string_view t) {
  if (t.size() < 19) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(t.data() + at, t.data() + at + n, v);
    if (ec != std::errc() || end != t.data() + at + n) return std::nullopt;
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return double(days_from_civil(*y, unsigned(*mo), unsigned(*d)) * 86400 + *h * 3600 + *mi * 60 + *s);
}

std::vector<std::string> folder(std::string_view os, const char* home, const char* local_app_data,
                                const char* program_data) {
  std::vector<std::string> out;
  if (os == "macOS") {
    if (!home || !*home) return out;
    std::string reports = std::string(home) + "/Library/Logs/DiagnosticReports/";
    out = {reports, reports + "Retired/"};
  } else if (os == "Windows") {
    for (const char* base : {local_app_data, program_data}) {
      if (!base || !*base) continue;
      std::string b(base);
      std::replace(b.begin(), b.end(), '\\', '/');
      out.push_back(b + "/Microsoft/Windows/WER/ReportArchive");
      out.push_back(b + "/Microsoft/Windows/WER/ReportQueue");
    }
  }
  return out;
}

std::vector<std::string> folder() {
#if defined(__APPLE__)
  return folder("macOS", std::getenv("HOME"), nullptr, nullptr);
#elif defined(_WIN32)
  return folder("Windows", nullptr, std::getenv("LOCALAPPDATA"), std::getenv("PROGRAMDATA"));
#else
  return {};
#endif
}

double time(std::string_view text) {
  // The shortest valid stamp has 25 characters: 19 for date and time, a blank and a zone such as
  // "+0100".
  if (text.size() <= 24) return 0;
  auto base = utc_seconds(text.substr(0, 19));
  std::string_view zone = text.substr(text.size() - 5);
  auto hours = whole(zone.substr(1, 2)), minutes = whole(zone.substr(3, 2));
  if (!base || !hours || !minutes) return 0;
  double shift = double(*hours * 3600 + *minutes * 60);
  // A zone ahead of UTC is subtracted: "2024-01-02 03:04:05.12 +0100" means 02:04:05 UTC.
  // Fractions of a second are dropped.
  return zone[0] == '+' ? *base - shift : *base + shift;
}

Evidence ips(std::string_view text) {
  // The report is a one-line header followed by the JSON document proper, so parsing begins after
  // the first line break.
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return {};
  auto doc = json_in::parse(text.substr(nl + 1));
  if (!doc || !doc->is_object()) return {};
  const auto& o = *doc;
  auto threads = o.find("threads");
  auto images = o.find("usedImages");
  if (threads == o.end() || !threads->is_array() || images == o.end() || !images->is_array()) return {};
  // A report that names no faulting thread is read as if the first one had crashed; an index
  // outside the list makes the whole report unusable.
  std::int64_t faulting = json_in::integer(o, "faultingThread").value_or(0);
  if (faulting < 0 || faulting >= std::int64_t(threads->size())) return {};
  const auto& thread = (*threads)[std::size_t(faulting)];
  Evidence e;
  if (thread.is_object())
    if (auto frames = thread.find("frames"); frames != thread.end() && frames->is_array())
      for (const auto& f : *frames) {
        if (e.stack.size() == STACK_MOST) break;
        if (!f.is_object()) return {};
        std::int64_t index = json_in::integer(f, "imageIndex").value_or(-1);
        if (index < 0 || index >= std::int64_t(images->size())) return {};  // a damaged report
        const auto& image = (*images)[std::size_t(index)];
        std::string name = image.is_object() ? text_of(image, "name") : "";
        char offset[32];
        std::snprintf(offset, sizeof offset, "%llx",
                      static_cast<unsigned long long>(json_in::integer(f, "imageOffset").value_or(0)));
        // Each frame reads "image+offset", with the offset in hexadecimal and relative to the
        // image, so it doesn't depend on where the image was loaded. A symbol follows after a
        // blank if there is one.
        std::string line = (name.empty() ? "?" : name) + "+" + offset;
        if (std::string symbol = text_of(f, "symbol"); !symbol.empty())
          line += " " + std::string(cut(symbol, 100));
        e.stack.push_back(std::move(line));
      }
  e.pid = json_in::integer(o, "pid").value_or(0);
  e.at = time(text_of(o, "captureTime"));
  std::string what = "?";
  if (auto ex = o.find("exception"); ex != o.end() && ex->is_object()) {
    std::string signal = text_of(*ex, "signal"), type = text_of(*ex, "type");
    // The signal is preferred over the exception type, and a subtype is added to either.
    what = !signal.empty() ? signal : !type.empty() ? type : "?";
    if (std::string sub = text_of(*ex, "subtype"); !sub.empty()) what += " " + sub;
  }
  e.what = std::string(cut(strip(what), 160));
  return e;
}

Evidence wer(std::string_view bytes) {
  std::string text = utf16(bytes);
  std::map<std::string, std::string, std::less<>> pairs;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::erase(line, '\r');
    // Skips lines without "=" and those whose only "=" is the first character, which leaves no
    // key.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('=', 1) == std::string::npos) continue;
    std::string_view key = strip(std::string_view(line).substr(0, eq));
    // The byte-order mark that utf16() keeps sits in front of the first key and would make its
    // lookup fail.
    if (key.starts_with("\xEF\xBB\xBF")) key.remove_prefix(3);
    // The first of two equal keys wins, as emplace doesn't overwrite.
    pairs.emplace(std::string(key), line.substr(eq + 1));
  }
  auto value = [&](const std::string& k) {
    auto it = pairs.find(k);
    return it == pairs.end() ? std::string() : it->second;
  };
  std::string type = value("EventType");
  if (type.empty()) return {};
  Evidence e;
  // The first eight digits of the session id hold the process id in hexadecimal: "00001a2c" gives
  // 6700.
  e.pid = hex_number(std::string_view(value("AppSessionGuid")).substr(0, 8)).value_or(0);
  // EventTime counts steps of 100 ns from 1601, so it is scaled to seconds and moved to 1970:
  // 133444736000000000 gives 13344473600 - 11644473600 = 1700000000.
  if (auto t = whole(value("EventTime"))) e.at = double(*t) / 1e7 - 11644473600.0;
  if (type.find("Hang") != std::string::npos) {
    e.what = "Did not answer any more (" + type + ")";
    // A hang has no exception code or fault offset, so it returns with an empty stack.
    return e;
  }
  // BEX reports hold these two fields in swapped order: their offset is in Sig[6] and the code in
  // Sig[7], other reports have them the other way round. Both places add up to 13, hence the index
  // 13 - slot.
  int slot = type.starts_with("BEX") ? 6 : 7;
  auto sig = [&](int i) { return value("Sig[" + std::to_string(i) + "].Value"); };
  e.what = "Exception 0x" + sig(13 - slot) + " (" + type + ")";
  e.stack.push_back(sig(3) + "+" + no_leading_zeros(sig(slot)));
  return e;
}

// Blocks until the query has ended, and so belongs off the main thread. It asks for at most 30
// records of the last 14 days, newest first; elsewhere than on Windows it returns an empty text.
std::string events() {
#ifdef _WIN32
  // Fixed arguments only: nothing from outside reaches the command line.
  const char* command =
      "wevtutil qe Application \"/q:*[System[Provider[@Name='Application Error'] and EventID=1000 and "
      "TimeCreated[timediff(@SystemTime) <= 1209600000]]]\" /c:30 /rd:true /f:xml";
  FILE* p = _popen(command, "r");
  if (!p) return {};
  std::string out;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0 && out.size() < RECORD_MOST;)
    out.append(buf.data(), n);
  _pclose(p);
  return out;
#else
  return {};
#endif
}

// Returns the first record in the text that fits, which is the newest one in the order that
// events() asks for. A record with an unreadable time or process id is passed over.
Evidence event(std::string_view text, std::int64_t pid, double since) {
  constexpr std::string_view END = "</Event>", TIME = "SystemTime='";
  while (!text.empty()) {
    std::size_t end = text.find(END);
    std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + END.size());
    if (piece.empty()) continue;
    std::size_t mark = piece.find(TIME);
    if (mark == std::string_view::npos) continue;
    auto at = utc_seconds(piece.substr(mark + TIME.size(), 19));
    auto data = [&](std::string_view name) {
      std::string open = "<Data Name='" + std::string(name) + "'>";
      std::size_t from = piece.find(open);
      if (from == std::string_view::npos) return std::string();
      from += open.size();
      std::size_t to = piece.find("</Data>", from);
      return std::string(
          piece.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
    };
    auto id = hex_number(data("ProcessId"));
    // Process ids are reused, so the id alone proves nothing; the record must also be no older
    // than since.
    if (!id || *id != pid || !at || *at < since) continue;
    Evidence e;
    e.pid = pid;
    e.at = *at;
    // Worded like the line wer() builds for an APPCRASH report, so both sources read alike.
    e.what = "Exception 0x" + data("ExceptionCode") + " (APPCRASH)";
    e.stack.push_back(data("ModuleName") + "+" + no_leading_zeros(data("FaultingOffset")));
    return e;
  }
  return {};
}

double boot_of_proc_stat(std::string_view text) {
  // Looks for the key at the start of a line only. The number begins 6 characters after a match at
  // the very start of the text, or 7 after one that includes the line break.
  std::size_t at = text.starts_with("btime ") ? 0 : text.find("\nbtime ");
  if (at == std::string_view::npos) return 0;
  std::string_view rest = text.substr(at + (text[at] == '\n' ? 7 : 6));
  return double(whole(rest.substr(0, rest.find('\n'))).value_or(0));
}

double boot_of_sysctl(std::string_view text) {
  // The text looks like "{ sec = 1700000000, usec = 5 }". The first match is the seconds field, as
  // "usec" comes later, and the number ends at the comma.
  std::size_t at = text.find("sec = ");
  if (at == std::string_view::npos) return 0;
  std::string_view rest = text.substr(at + 6);
  return double(whole(strip(rest.substr(0, rest.find(',')))).value_or(0));
}

// Unix seconds of the last system start, or 0 where it can't be told.
double booted() {
#if defined(__linux__)
  auto text = read_small("/proc/stat");
  return text ? boot_of_proc_stat(*text) : 0;
#elif defined(__APPLE__)
  FILE* p = popen("/usr/sbin/sysctl -n kern.boottime", "r");
  if (!p) return 0;
  std::string out;
  std::array<char, 512> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0 && out.size() < 4096;)
    out.append(buf.data(), n);
  pclose(p);
  return boot_of_sysctl(out);
#else
  return 0;
#endif
}

// Needs the heartbeat's "exe" and "at"; without them nothing can be matched and the result is
// empty.
Evidence search(const nlohmann::json& heartbeat, std::int64_t pid, const std::vector<std::string>& folders) {
  if (!heartbeat.is_object()) return {};
  std::string exe = text_of(heartbeat, "exe");
  auto at = heartbeat.find("at");
  if (exe.empty() || at == heartbeat.end() || !at->is_number()) return {};
  double since = at->get<double>() - EARLY_S;
  std::string stem = fs::path(exe).stem().string();
  // Report folder names may shorten a long program name, so only its first 20 bytes are looked
  // for.
  std::string head = std::string(exe.substr(0, 20));
  for (const std::string& dir : folders) {
    bool files = !dir.empty() && dir.back() == '/';
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      fs::path record;
      bool mac = false;
      if (files && it->is_regular_file(ec) && name.starts_with(stem) && name.ends_with(".ips")) {
        record = it->path();
        mac = true;
      } else if (!files && it->is_directory(ec) && name.starts_with("App") &&
                 name.find(head) != std::string::npos) {
        record = it->path() / "Report.wer";
      } else {
        continue;
      }
      std::error_code tec;
      auto written = fs::last_write_time(record, tec);
      if (tec) continue;
      double secs =
          std::chrono::duration<double>(std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
      // A cheap first filter that spares reading and parsing old reports. The file time proves
      // nothing about the process, so the record's own id and time are checked below.
      if (secs < since) continue;
      auto bytes = read_small(record);
      if (!bytes) continue;
      Evidence e = mac ? ips(*bytes) : wer(*bytes);
      // A record whose time couldn't be read has 0 here and so fails the comparison with a real
      // start time.
      if (!e.empty() && e.pid == pid && e.at >= since) return e;
    }
  }
  return {};
}

}  // namespace kiv::diag
