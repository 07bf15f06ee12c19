// The beta component's rules: the developer page's loopback requests (exact request line and
// Host, and never from another site), the trusted addresses, the admin test, bot names and
// typed codes; and the receiver itself over a real loopback socket.
#include "launch/beta.h"
#include "launch/branch.h"
#include "launch/help_text.h"
#include "launch/launch_help.h"
#include "launch/letin.h"
#include "launch/profile.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_listener.h"

namespace kiv {
namespace {

using nlohmann::json;

// Origin and Referer are compared with this base, port included, so the rows below that use port
// 5002 count as another origin.
constexpr const char* kHub = "http://127.0.0.1:5001";

// Builds a request line and the one Host value the receiver accepts, using whatever port is set at
// the time of the call. Each extra header must bring its own line end. The blank line that ends a
// header is left out: code_of is tested without it, and the socket tests append it themselves.
std::string request(const std::string& line, const std::string& more = "") {
  return line + "\r\nHost: 127.0.0.1:" + std::to_string(DevHubReturn::port) + "\r\n" + more;
}

TEST(DevHubReturn, TakesACodeOnlyFromAnExactRequestOfTheHubsOwnPage) {
  // The port is static and the socket tests move it, so it is set here before any request is
  // built; the rows that spell out 7898 and 7899 depend on it.
  DevHubReturn::port = DevHubReturn::PORT;
  const std::string ok = "GET /kiv-dev?code=A1B2C3D4 HTTP/1.1";
  struct Case {
    std::string header;
    // Whether code_of should return a code; a refused request gives an empty optional.
    bool taken;
  };
  const Case cases[] = {
      {request(ok), true},
      {request("GET /kiv-dev?code=A1B2C3D4 HTTP/1.0"), true},
      {request("GET /kiv-dev?code=a1b2c3d4 HTTP/1.1"), false},  // lower case
      {request("GET /kiv-dev?code=A1B2C3D HTTP/1.1"), false},   // short
      {request("GET /kiv-dev?code=A1B2C3D4G HTTP/1.1"), false},
      {request("GET /kiv-dev?code=A1B2C3D4&x=1 HTTP/1.1"), false},
      {request("GET /kiv-dev?code=A1B2C3D4 HTTP/2"), false},
      {request("POST /kiv-dev?code=A1B2C3D4 HTTP/1.1"), false},
      {request("GET /other?code=A1B2C3D4 HTTP/1.1"), false},
      {ok + "\r\nHost: localhost:7898\r\n", false},
      {ok + "\r\nHost:  127.0.0.1:7898\r\n", false},  // two blanks
      {ok + "\r\nHOST: 127.0.0.1:7898\r\n", true},    // the name in any case
      {ok + "\r\nHost: 127.0.0.1:7899\r\n", false},
      {ok + "\r\n", false},
      // Another site's page must not put a code in front of the admin.
      {request(ok, "Origin: https://evil.example\r\n"), false},
      {request(ok, "Origin: null\r\n"), false},
      {request(ok, "Referer: https://evil.example/dev\r\n"), false},
      {request(ok, "Referer: http://127.0.0.1:5002/dev\r\n"), false},  // another port, another origin
      {request(ok, "Sec-Fetch-Site: cross-site\r\n"), false},
      {request(ok, "Sec-Fetch-Site: cross-site\r\nOrigin: https://evil.example\r\n"), false},
      {request(ok, "Sec-Fetch-Site: cross-site\r\nReferer: http://127.0.0.1:5001/\r\n"), true},
      {request(ok, "Referer: http://127.0.0.1:5001/dev?x=1\r\n"), true},
      {request(ok, "Origin: HTTP://127.0.0.1:5001\r\nSec-Fetch-Site: same-site\r\n"), true},
      {request(ok, "Sec-Fetch-Site: none\r\n"), true},  // typed into the address bar
      // Another port of this computer is the same site: without the hub's Origin, nobody is named.
      {request(ok, "Sec-Fetch-Site: same-site\r\n"), false},
      {request(ok, "Sec-Fetch-Site: same-site\r\nReferer: http://127.0.0.1:5001/dev\r\n"), false},
      {request(ok, "Sec-Fetch-Site: same-site\r\nOrigin: http://127.0.0.1:5002\r\n"), false},
      // A checked header that comes twice may say something else to whoever reads the other copy.
      {request(ok, "Origin: http://127.0.0.1:5001\r\nOrigin: https://evil.example\r\n"), false},
      {request(ok, "Referer: http://127.0.0.1:5001/\r\nreferer: https://evil.example/\r\n"), false},
      {request(ok, "Host: evil.example\r\n"), false},
      {ok + "\r\nHost: evil.example\r\nHost: 127.0.0.1:7898\r\n", false},
      {request(ok, "Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n"), false},
  };
  for (const Case& c : cases) {
    auto code = DevHubReturn::code_of(c.header, kHub);
    EXPECT_EQ(code.has_value(), c.taken) << c.header;
    // The value is read only when there is one, so a wrongly refused row fails the check above
    // instead of dereferencing an empty optional.
    if (code) EXPECT_EQ(*code, "A1B2C3D4");
  }
  // Without a hub there is nobody whose page may send a code.
  EXPECT_FALSE(DevHubReturn::code_of(request(ok), ""));

  const std::string yes = DevHubReturn::answer(true), no = DevHubReturn::answer(false);
  EXPECT_TRUE(yes.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(no.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // Both answers must carry these headers, the refusal as well as the success.
  for (const auto* h : {"Content-Type: text/plain\r\n", "Cache-Control: no-store\r\n",
                        "Referrer-Policy: no-referrer\r\n", "Connection: close\r\n"}) {
    EXPECT_NE(yes.find(h), std::string::npos) << h;
    EXPECT_NE(no.find(h), std::string::npos) << h;
  }
  // The match starts at the blank line and runs to the end, so it also proves that nothing follows
  // the body.
  EXPECT_TRUE(yes.ends_with("\r\n\r\nCheck the code in Kiv. Return to your browser after confirming."));
  EXPECT_TRUE(no.ends_with("\r\n\r\nOpen the Kiv launcher, sign in and try again."));
}

// Each accepted sample sits next to near misses, so loosening a rule by one character or one JSON
// type makes a row fail.
TEST(Beta, TrustedAuthorizedBotNamesAndCodes) {
  // Any host may use https, with or without a port, while plain http passes only for this
  // computer, by name, IPv4 or IPv6.
  for (const char* a : {"https://hub.kiv.gg", "https://hub-1.example:8443", "http://localhost", "http://127.0.0.1:80",
                        "http://[::1]:9000"})
    EXPECT_TRUE(Beta::trusted(a)) << a;
  for (const char* a : {"http://hub.kiv.gg", "https://hub.kiv.gg/", "https://hub.kiv.gg/dev", "https://a_b.example",
                        "https://", "https://hub:", "https://hub:80x", "http://127.0.0.2", "http://localhost.evil",
                        "http://127.0.0.1:80/x", "http://127.0.0.1?x", "ftp://127.0.0.1", ""})
    EXPECT_FALSE(Beta::trusted(a)) << a;

  // The baseline that passes. The rows below each spoil one field of it, which shows that every
  // one of the three is needed.
  const json admin = {{"code", 200}, {"account", {{"role", "admin"}, {"proved", true}, {"admin_on", true}}}};
  EXPECT_TRUE(Beta::authorized(admin));
  json owner = admin;
  owner["account"]["role"] = "owner";
  EXPECT_TRUE(Beta::authorized(owner));
  // The flags must be JSON true itself: the number 1 and the text "true" are refused just like
  // false. One element has to name the pair type, because the bare braces after it give the
  // compiler nothing to deduce from.
  for (auto change : {std::pair<const char*, json>{"role", "player"}, {"proved", 1}, {"proved", false},
                      {"admin_on", "true"}, {"admin_on", false}}) {
    // A fresh copy for each change, so that one spoiled field cannot hide whether the next one is
    // checked.
    json me = admin;
    me["account"][change.first] = change.second;
    EXPECT_FALSE(Beta::authorized(me)) << change.first << " " << change.second;
  }
  // Only 200 counts; another success status such as 201 does not.
  json other_code = admin;
  other_code["code"] = 201;
  EXPECT_FALSE(Beta::authorized(other_code));
  // An account that is not an object must give false, not an exception from the JSON library.
  EXPECT_FALSE(Beta::authorized(json{{"code", 200}, {"account", "admin"}}));

  // Names have 3 to 20 characters: "bot" is the shortest here and the third sample is exactly 20
  // long. A single underscore may stand inside the name.
  for (const char* n : {"bot", "Bot_7", "abcdefghij0123456789", "a_b"}) EXPECT_TRUE(Beta::bot_name_ok(n)) << n;
  // The bounds from the other side, 2 and 21 characters, then a second underscore, an underscore
  // at either end, a blank and a letter outside ASCII.
  for (const char* n : {"ab", "a__b", "a_b_c", "_bot", "bot_", "abcdefghij0123456789x", "bo t", "bøt", ""})
    EXPECT_FALSE(Beta::bot_name_ok(n)) << n;

  // A code typed by hand may be lower case and is raised to upper case, whereas code_of refuses
  // the same letters in a request.
  EXPECT_EQ(Beta::typed_code("a1b2c3d4"), "A1B2C3D4");
  EXPECT_EQ(Beta::typed_code("A1B2C3D4"), "A1B2C3D4");
  // Eight hexadecimal digits are needed: these have seven, nine, a g, a blank inside, or nothing
  // at all.
  for (const char* c : {"a1b2c3d", "a1b2c3d4e", "g1b2c3d4", "a1b2 3d4", ""}) EXPECT_FALSE(Beta::typed_code(c)) << c;

  EXPECT_EQ(Beta::bot_refusal(400), "Check both names.");
  EXPECT_EQ(Beta::bot_refusal(401), "Team key rejected.");
  EXPECT_EQ(Beta::bot_refusal(403), "Bot sign-in denied.");
  EXPECT_EQ(Beta::bot_refusal(409), "Username is already taken.");
  EXPECT_EQ(Beta::bot_refusal(429), "Try again in a minute.");
  // Zero and 500 have no text of their own and share the general one.
  EXPECT_EQ(Beta::bot_refusal(0), "Bot sign-in is unavailable.");
  EXPECT_EQ(Beta::bot_refusal(500), "Bot sign-in is unavailable.");
}

// A connection to the receiver that sends its request at once and is read without blocking.
struct Visit {
  // Owned by this object; -1 means there is no connection, which both done() and the destructor
  // check.
  int fd = -1;
  std::string got;
  // Connecting does not wait for the receiver to poll: the system completes it from the listening
  // socket's queue. That lets a test open a visit first and run the receiver afterwards on the
  // same thread.
  Visit(int port, const std::string& text) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      // Marks the visit as closed, so done() returns true at once and got stays empty.
      fd = -1;
      return;
    }
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  ~Visit() {
    if (fd >= 0) ::close(fd);
  }
  // Reads what there is; true once the receiver closed the connection.
  bool done() {
    if (fd < 0) return true;
    char buf[2048];
    for (;;) {
      // A blocking read would hang the test, since the receiver only moves when this same thread
      // polls it.
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        // Text is kept across calls, because an answer may arrive in several pieces over several
        // rounds.
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // Zero is the receiver's close. A negative result means nothing has come yet, or an error;
      // both give false and the caller asks again.
      return n == 0;
    }
  }
};

TEST(LetIn, TheQuestionNamesTheDevicePlainlyWithItsSystem) {
  // The system is added in brackets only when the name does not already contain it.
  EXPECT_EQ(LetIn::question("Kim's PC", "windows"), "Kim's PC (Windows) wants to play as you");
  // The search for the system's name ignores case, so WINDOWS is enough to leave the brackets out.
  EXPECT_EQ(LetIn::question("My WINDOWS box", "windows"), "My WINDOWS box wants to play as you");
  EXPECT_EQ(LetIn::question("Studio", "macos"), "Studio (Mac) wants to play as you");
  // The word may be part of a longer one: iMac already contains Mac.
  EXPECT_EQ(LetIn::question("iMac", "macos"), "iMac wants to play as you");
  // A system without a known label adds nothing, and the raw value is not shown.
  EXPECT_EQ(LetIn::question("Box", "plan9"), "Box wants to play as you");
  EXPECT_EQ(LetIn::question("Phone", "ios"), "Phone (iOS) wants to play as you");
  // Control characters go; a long name is cut at a character boundary.
  EXPECT_EQ(LetIn::plain("a\x1b[31mb\nc\x7f"), "a[31mbc");
  // The last character that could fit takes two bytes, the first being byte NAME_MOST and the
  // second one past it. Cutting by bytes would leave half a character, so the whole of it goes.
  // The escape ends at the t, which is no hexadecimal digit; a tail starting with a to f would be
  // swallowed by it.
  const std::string long_name = std::string(LetIn::NAME_MOST - 1, 'x') + "\xc3\xa9tail";
  EXPECT_EQ(LetIn::plain(long_name), std::string(LetIn::NAME_MOST - 1, 'x'));
}

TEST(Profile, AgoInMinutesHoursAndDays) {
  // Both times are in milliseconds, and a case's number is how many minutes ago it was. Units
  // round down: 2879 minutes are 47 whole hours. Days begin only at 2880 minutes, which is 48
  // hours, so "1 days ago" cannot appear. A time five minutes ahead reads as just now.
  const double now = 1.7e12, minute = 60000;
  const std::pair<double, const char*> cases[] = {{1, "just now"},      {2, "2 min ago"},   {59, "59 min ago"},
                                                  {60, "1 h ago"},      {2879, "47 h ago"}, {2880, "2 days ago"},
                                                  {-5, "just now"}};
  for (auto [m, text] : cases) EXPECT_EQ(Profile::ago(now - m * minute, now), text) << m;
  // A time from the hub that no integer holds gives a text, not an undefined cast.
  EXPECT_EQ(Profile::ago(1e308, now), "just now");
  // Every ordering comparison with NaN is false, so it needs a path that does not rely on one
  // being true.
  EXPECT_EQ(Profile::ago(std::nan(""), now), "just now");
  // Only the ending is checked, because the number of days here is whatever limit the code
  // applies.
  EXPECT_TRUE(Profile::ago(-1e308, now).ends_with("days ago"));
}

TEST(Profile, TheReasonAfterALink) {
  using nlohmann::json;
  // A success without the "out" field, which has to read as no other computers.
  const json same = {{"code", 200}, {"account", {{"roblox", "Tess"}}}};
  struct Case {
    // The name held before the link. Empty means there was none, so a different name in the result
    // is no surprise and the count of computers is reported instead.
    const char* before;
    json result;
    // A changed name wins over the count: the first row has "out" at 3 and mentions only the name.
    // An empty text means there is nothing to tell, as for any code but 200, a count of 0, a count
    // given as text, or one no integer holds. The 2.0 row shows that a whole number stored as
    // floating point still counts.
    const char* reason;
  } cases[] = {
      {"Tess", {{"code", 200}, {"account", {{"roblox", "Other"}}}, {"out", 3}},
       "Roblox says you are @Other, so this is that account now."},
      {"", {{"code", 200}, {"account", {{"roblox", "Other"}}}, {"out", 1}},
       "1 other computer had only said this name and cannot use it any more."},
      {"Tess", {{"code", 200}, {"account", {{"roblox", "Tess"}}}, {"out", 2}},
       "2 other computers had only said this name and cannot use it any more."},
      {"Tess", same, ""},
      {"Tess", {{"code", 200}, {"account", {{"roblox", "Tess"}}}, {"out", 0}}, ""},
      {"Tess", {{"code", 200}, {"account", "not an object"}, {"out", "2"}}, ""},
      {"Tess", {{"code", 403}, {"account", {{"roblox", "Other"}}}, {"out", 2}}, ""},
      {"Tess", json::array(), ""},
      {"Tess", {{"code", 200}, {"account", {{"roblox", "Tess"}}}, {"out", 1e308}}, ""},
      {"Tess", {{"code", 200}, {"account", {{"roblox", "Tess"}}}, {"out", -1e308}}, ""},
      {"Tess",
       {{"code", 200}, {"account", {{"roblox", "Tess"}}}, {"out", 2.0}},
       "2 other computers had only said this name and cannot use it any more."},
  };
  for (const auto& c : cases) EXPECT_EQ(Profile::link_reason(c.before, c.result), c.reason) << c.result.dump();
}

TEST(Profile, WindowHeightsOfTheDeviceListAndThePage) {
  // Rows of 30 points and 5 between, within 72 on a compact screen and 144 elsewhere.
  EXPECT_FLOAT_EQ(Profile::list_height(1, false), 37);
  // Two rows come to 2 * 35 + 2 = 72, exactly the compact limit, so nothing has to scroll yet.
  EXPECT_FLOAT_EQ(Profile::list_height(2, true), 72);
  EXPECT_FLOAT_EQ(Profile::list_height(3, true), 72);  // three sign-ins scroll
  EXPECT_FLOAT_EQ(Profile::list_height(3, false), 107);
  // Nine rows would need 317 and are held at 144.
  EXPECT_FLOAT_EQ(Profile::list_height(9, false), 144);
  EXPECT_FLOAT_EQ(Profile::list_height(0, false), 2);
  // The page: its own height, at most the safe area less 120, never below 100.
  EXPECT_FLOAT_EQ(Profile::scroll_height(400, 800), 400);
  // 800 less 120 leaves 680, below the 900 the page asks for.
  EXPECT_FLOAT_EQ(Profile::scroll_height(900, 800), 680);
  EXPECT_FLOAT_EQ(Profile::scroll_height(60, 800), 100);
  // 150 less 120 leaves only 30; the lower limit of 100 wins over the upper one.
  EXPECT_FLOAT_EQ(Profile::scroll_height(400, 150), 100);
}

TEST(Profile, AFaceIsCutToTheCircleOfItsCentredSquare) {
  Image image;
  image.width = 40;
  image.height = 20;  // not square: the circle is the centred 20 by 20
  image.channels = 4;
  // Everything starts opaque and white, so any alpha that is lowered and any colour that is
  // touched shows up.
  image.pixels.assign(std::size_t(40) * 20 * 4, 255);
  Profile::round(image);
  // Pixels lie row by row, 40 to a row and four bytes each, with alpha last. The square covers
  // columns 10 to 29.
  auto alpha = [&](int x, int y) { return image.pixels[(std::size_t(y) * 40 + x) * 4 + 3]; };
  auto red = [&](int x, int y) { return image.pixels[(std::size_t(y) * 40 + x) * 4]; };
  EXPECT_EQ(alpha(20, 10), 255);  // centre
  EXPECT_EQ(alpha(10, 0), 0);     // the square's corner
  EXPECT_EQ(alpha(0, 10), 0);     // beside the square
  EXPECT_EQ(alpha(39, 19), 0);
  EXPECT_EQ(alpha(28, 10), 255);  // inside the right edge
  const int edge = alpha(20, 0);  // the top pixel the circle only half covers
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
  // Only alpha changes, even where the pixel has become fully transparent.
  EXPECT_EQ(red(10, 0), 255);  // the colour stays
  // Pictures without alpha are left as they are.
  Image rgb;
  rgb.width = rgb.height = 4;
  rgb.channels = 3;
  // 4 by 4 pixels of three bytes make 48. With no alpha byte, a write to the fourth byte of a
  // pixel would land in its neighbour's colour.
  rgb.pixels.assign(48, 7);
  Profile::round(rgb);
  EXPECT_EQ(rgb.pixels, std::vector<std::uint8_t>(48, 7));
}

TEST(Branches, NamesSizesAndFileLists) {
  // Lower-case letters, digits and inner hyphens, from 1 to 40 characters; the last sample is
  // exactly 40 long and the refused one below has 41.
  for (const char* n : {"a", "7", "beta", "fix-42", "abcdefghijklmnopqrstuvwxyz0123456789abcd"})
    EXPECT_TRUE(Branches::valid(n)) << n;
  // A hyphen may not come first, so a name can never look like an option, as "--server" would.
  for (const char* n : {"", "-beta", "beta-", "Beta", "be_ta", "be ta", "abcdefghijklmnopqrstuvwxyz0123456789abcde",
                        "--server"})
    EXPECT_FALSE(Branches::valid(n)) << n;
  // The size goes in as megabytes and is divided by 1024, giving 1.5; the flag turns the decimal
  // point into a comma.
  EXPECT_EQ(Branches::gb(1536), "1.5");
  EXPECT_EQ(Branches::gb(1536, true), "1,5");
  EXPECT_EQ(Branches::gb(0), "0.0");
  // Both files must be listed. The stray 7 is no object and has to be passed over without an
  // exception.
  const json both = json::array({{{"path", Branches::PACK}}, {{"path", "libkiv.so"}}, 7});
  EXPECT_TRUE(Branches::playable(both));
  EXPECT_FALSE(Branches::playable(json::array({{{"path", Branches::PACK}}})));
  // Two libraries do not make up for the missing pack.
  EXPECT_FALSE(Branches::playable(json::array({{{"path", "libkiv.so"}}, {{"path", "kiv.dll"}}})));
  EXPECT_FALSE(Branches::playable(json::object()));
}

TEST(Branches, RelaunchPutsOnlyAnHttpBaseOnTheCommandLineAndSaysWhenNothingStarted) {
  struct Case {
    std::string name, base;
    // Only a positive number means a process was started; the rows with 0 and -1 both end in the
    // failure text.
    long pid;  // what the spawn answers
    std::string error;
  };
  const std::string strange = "The server sent a strange name", failed = "Kiv could not start the branch";
  const std::vector<Case> cases = {
      {"beta", "http://127.0.0.1:1", 7, ""},
      {"beta", "https://branch.example", 7, ""},
      {"beta", "-http://127.0.0.1:1", 7, strange},
      {"beta", "--server", 7, strange},
      {"beta", "ftp://branch.example", 7, strange},
      {"beta", "", 7, strange},
      {"Beta", "http://127.0.0.1:1", 7, strange},
      {"beta", "http://127.0.0.1:1", 0, failed},
      {"beta", "http://127.0.0.1:1", -1, failed},
  };
  for (const Case& c : cases) {
    Branches b;
    int spawned = 0, left = 0;
    // Stands in for the real start, so the table runs no process and can count the attempts.
    b.spawn = [&](const std::string&, const std::vector<std::string>& args) {
      ++spawned;
      // The base is the third argument; at() throws if the list is shorter instead of reading past
      // its end.
      EXPECT_EQ(args.at(2), c.base);
      return c.pid;
    };
    b.leave = [&] { ++left; };
    EXPECT_EQ(b.relaunch(c.name, c.base), c.error) << c.name << " " << c.base;
    // Name and base are checked before anything is started, so a strange one leaves the count at
    // 0, while a failed start has still been tried once.
    EXPECT_EQ(spawned, c.error == strange ? 0 : 1) << c.base;
    // The launcher leaves only after a successful start; otherwise the player would be left with
    // neither program.
    EXPECT_EQ(left, c.error.empty() ? 1 : 0) << c.base;
  }
  // The real spawn of a program that is not there starts nothing and says so.
  Branches b;
  int left = 0;
  b.leave = [&] { ++left; };
  // The spawn hook is not replaced here, so the built-in one runs and must notice that the program
  // does not exist.
  b.program = "/nonexistent/kiv";
  EXPECT_EQ(b.relaunch("beta", "http://127.0.0.1:1"), failed);
  EXPECT_EQ(left, 0);
}

TEST(Help, PagesInBothLanguagesHostsAndBuildIds) {
  for (bool ru : {false, true}) {
    auto pages = HelpText::pages(ru);
    // Stops the test on a wrong count, because the lines below index all three pages.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].rows.size(), 6u);
    EXPECT_EQ(pages[1].rows.size(), 5u);
    EXPECT_EQ(pages[2].rows.size(), 9u);
    for (const auto& p : pages) {
      EXPECT_FALSE(p.title.empty() || p.lead.empty() || p.tab.empty());
      for (const auto& [q, a] : p.rows) EXPECT_FALSE(q.empty() || a.empty());
    }
  }
  EXPECT_EQ(HelpText::pages(false)[0].tab, "Why trust us?");
  EXPECT_EQ(HelpText::pages(true)[2].tab, "Сеть и данные");

  // User, password, path, query and fragment go, and the port stays. A slash inside the query must
  // not mislead the search, and text without a scheme yields nothing.
  const std::pair<const char*, const char*> hosts[] = {
      {"https://user:pw@hub.kiv.gg:8443/path?q=1#f", "hub.kiv.gg:8443"},
      {"http://127.0.0.1:5000", "127.0.0.1:5000"},
      {"https://hub.kiv.gg?x=a/b", "hub.kiv.gg"},
      {"https://hub.kiv.gg#x", "hub.kiv.gg"},
      {"hub.kiv.gg", ""},
      {"", ""}};
  for (auto [in, out] : hosts) EXPECT_EQ(LauncherHelp::hub_host(in), out) << in;

  for (const char* b : {"1.2.3", "dev", "build_7-a"}) EXPECT_TRUE(LauncherHelp::plain_build(b)) << b;
  // Separators, blanks, a tilde and names made only of dots are refused, which keeps a build id to
  // one plain path component.
  for (const char* b : {"", ".", "..", "../x", "a/b", "a\\b", "a b", "~"}) EXPECT_FALSE(LauncherHelp::plain_build(b)) << b;
}

// Asking for port 0 lets the system pick an unused one. The listener ends with the function,
// before the receiver binds the number. Zero reports failure, which the tests check first.
int free_port() {
  TcpListener l;
  if (!l.listen(0)) return 0;
  return l.port();
}

TEST(DevHubReturn, AnswersEachWholeRequestAndDropsSlowAndOversizedGuests) {
  // Has to be set before listen() and before request(), since the receiver binds this port and the
  // Host line repeats it.
  DevHubReturn::port = free_port();
  ASSERT_GT(DevHubReturn::port, 0);
  DevHubReturn r;
  ASSERT_TRUE(r.listen());
  std::vector<std::optional<std::string>> seen;
  // The receiver's clock in milliseconds. Only the test moves it, so the real sleeps below never
  // bring a guest closer to its timeout.
  double now = 0;
  auto round = [&] {
    // Called once for each complete request, with an empty optional when it was refused. The
    // returned value decides between the 200 and the 400 answer.
    r.poll(now, kHub, [&](const std::optional<std::string>& code) {
      seen.push_back(code);
      return code.has_value();
    });
  };
  // Alternates between the guest and the receiver for at most 200 rounds of 5 milliseconds, about
  // a second, so a receiver that never closes fails the test instead of hanging it.
  auto until = [&](Visit& v) {
    for (int i = 0; i < 200 && !v.done(); ++i) {
      round();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return v.done();
  };

  Visit good(DevHubReturn::port, request("GET /kiv-dev?code=0A1B2C3D HTTP/1.1", "Referer: " + std::string(kHub) +
                                                                                    "/dev\r\n") +
                                     "\r\n");
  ASSERT_TRUE(until(good));
  EXPECT_TRUE(good.got.starts_with("HTTP/1.1 200 OK")) << good.got;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "0A1B2C3D");

  Visit evil(DevHubReturn::port,
             request("GET /kiv-dev?code=0A1B2C3D HTTP/1.1", "Origin: https://evil.example\r\n") + "\r\n");
  ASSERT_TRUE(until(evil));
  EXPECT_TRUE(evil.got.starts_with("HTTP/1.1 400 Bad Request")) << evil.got;
  ASSERT_EQ(seen.size(), 2u);
  // A refused request still reaches the callback, only without a code.
  EXPECT_FALSE(seen[1]);

  // A guest that never finishes its header is dropped after its time, unanswered; so is one
  // that sends more than the receiver reads.
  Visit slow(DevHubReturn::port, "GET /kiv-dev?code=0A1B2C3D HTTP/1.1\r\n");
  Visit big(DevHubReturn::port, std::string(DevHubReturn::MOST_BYTES + 10, 'x'));
  // The clock stands still while both guests are accepted, so their waiting time counts from 0. If
  // it jumped first, they would be accepted at the later time and not yet be overdue.
  for (int i = 0; i < 20; ++i) {
    round();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  now += DevHubReturn::GUEST_MS + 1;
  EXPECT_TRUE(until(slow));
  EXPECT_TRUE(until(big));
  EXPECT_EQ(slow.got, "");
  EXPECT_EQ(big.got, "");
  // Neither dropped guest reached the callback.
  EXPECT_EQ(seen.size(), 2u);
  r.stop();
  // Put back for tests that run later in the same process.
  DevHubReturn::port = DevHubReturn::PORT;
}

// Connections that open and then say nothing neither hold the receiver's slots against a real
// request nor stay longer than a second without their request line.
TEST(DevHubReturn, IdleConnectionsNeitherStarveARequestNorStay) {
  DevHubReturn::port = free_port();
  ASSERT_GT(DevHubReturn::port, 0);
  DevHubReturn r;
  ASSERT_TRUE(r.listen());
  int answered = 0;
  double now = 0;
  auto round = [&] {
    r.poll(now, kHub, [&](const std::optional<std::string>& code) {
      ++answered;
      return code.has_value();
    });
  };
  // Held by pointer because a Visit closes its descriptor when destroyed, and a copy would close
  // the same one twice.
  std::vector<std::unique_ptr<Visit>> idle;
  // Twice as many as the receiver has slots, with a round after each so that it really takes them
  // in. The request that follows gets through only if silent guests give way.
  for (int i = 0; i < 2 * DevHubReturn::MOST_GUESTS; ++i) {
    idle.push_back(std::make_unique<Visit>(DevHubReturn::port, ""));
    round();
  }
  Visit good(
      DevHubReturn::port,
      request("GET /kiv-dev?code=0A1B2C3D HTTP/1.1", "Referer: " + std::string(kHub) + "/dev\r\n") + "\r\n");
  for (int i = 0; i < 200 && !good.done(); ++i) {
    now += 1;  // a few milliseconds of the receiver's clock: nobody is old enough to time out
    round();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(good.got.starts_with("HTTP/1.1 200 OK")) << good.got;
  // The silent connections never count as requests, even those that were pushed out.
  EXPECT_EQ(answered, 1);

  // A guest that sent part of its request line is dropped once its second has passed.
  Visit half(DevHubReturn::port, "GET /kiv-dev?co");
  // Lets the receiver accept the guest at the present time before the clock moves on.
  for (int i = 0; i < 20; ++i) {
    round();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(half.done());
  // This limit applies until the request line is complete. The slow guest in the test above had
  // finished its line and so was held to GUEST_MS instead.
  now += TcpGuests::LINE_MS + 1;
  for (int i = 0; i < 200 && !half.done(); ++i) {
    round();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(half.done());
  EXPECT_EQ(half.got, "");
  // By now each of them was either pushed out or ran past the same limit; a closed connection
  // keeps reading as closed, so one look is enough.
  for (auto& v : idle) EXPECT_TRUE(v->done());
  EXPECT_EQ(answered, 1);
  r.stop();
  DevHubReturn::port = DevHubReturn::PORT;
}

}  // namespace
}  // namespace kiv
