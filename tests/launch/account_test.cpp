/*
 * Checks the client's account layer without a server: address and token rules, reading of hub
 * replies, messages, and what is kept on disk. Most tests share a fixture that empties the user
 * directory and ties an account to a main node, whose options the account reads again at each
 * call. Tests thus change the server or profile option midway and expect the next call to follow
 * it. Where something must survive on disk, a second account or a fresh read loads it back.
 */
#include "launch/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "main_node.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kiv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// An account layer on a main node that was never started: only its options are read.
struct Fixture : ::testing::Test {
  // Everything in the user directory is deleted, so no account file, uuid or set-aside copy of an
  // earlier test is found. The directory must therefore be one that tests may empty.
  void SetUp() override {
    for (auto& e : fs::directory_iterator(Files::user_dir())) fs::remove_all(e.path());
    main.opt["server"] = "http://127.0.0.1:9000";
    account.setup(&main);
  }
  // Declared before the account, so it is destroyed after it: the account keeps a pointer to this
  // node.
  Main main{{}};
  Account account;
};

TEST(AccountAddress, CleanEndpointAndTokenRules) {
  EXPECT_EQ(Account::clean("  game.example:8080 "), "http://game.example:8080");
  EXPECT_EQ(Account::clean("https://a.example//"), "https://a.example/");
  EXPECT_EQ(Account::clean("http"), "http");
  EXPECT_EQ(Account::clean("https://a.example/"), "https://a.example");

  struct Case {
    const char* source;
    const char* target;
    bool ok;
  };
  // A target may keep or raise the security of its source but not lower it from https to http. An
  // empty target or another scheme is refused.
  for (const Case& c : {Case{"https://a", "http://b", false}, Case{"https://a", "https://b", true},
                        Case{"http://a", "http://b", true}, Case{"http://a", "https://b", true},
                        Case{"http://a", "", false}, Case{"http://a", "ftp://b", false}})
    EXPECT_EQ(Account::endpoint(c.source, c.target), c.ok) << c.source << " -> " << c.target;

  // A bearer token goes over https, or plain http only to this computer.
  for (const char* safe : {"https://hub.example", "http://127.0.0.1:5000", "http://127.1.2.3/x",
                           "http://[::1]:80", "http://localhost:1"})
    EXPECT_TRUE(Account::token_safe(safe)) << safe;
  for (const char* unsafe : {"http://hub.example", "http://127.0.0.1.evil.example", "http://10.0.0.1",
                             "http://user@hub.example", "https://", "ws://127.0.0.1"})
    EXPECT_FALSE(Account::token_safe(unsafe)) << unsafe;
}

// "code" in a reply always means the HTTP status. A code the hub sends in the body, such as one to
// show the player, moves to "show" unless it is 0 or empty.
TEST(AccountReply, StatusReplacesTheHubsOwnCode) {
  json a = Account::reply_of(201, R"({"code": "AB12", "id": "x"})");
  EXPECT_EQ(a["code"], 201);
  EXPECT_EQ(a["show"], "AB12");
  EXPECT_EQ(a["id"], "x");
  for (const char* falsy : {R"({"code": 0})", R"({"code": ""})"}) {
    json r = Account::reply_of(200, falsy);
    EXPECT_FALSE(r.contains("show")) << falsy;
    EXPECT_EQ(r["code"], 200);
  }
  EXPECT_EQ(Account::reply_of(403, R"({"error": "full"})")["error"], "full");
  // A body that is not a JSON object adds nothing; callers still get an object with the status.
  EXPECT_EQ(Account::reply_of(200, "[1, 2]"), json({{"code", 200}}));
  EXPECT_EQ(Account::reply_of(0, "not json"), json({{"code", 0}}));
}

TEST(AccountWords, MessagesDefaultsAndBans) {
  EXPECT_EQ(Account::word("full"), "All servers are full");
  EXPECT_EQ(Account::word("no such key"), "The account server does not answer");
  EXPECT_EQ(Account::word(""), "The account server does not answer");
  EXPECT_EQ(Account::word("identity"), Account::site + " does not answer");
  EXPECT_EQ(Account::ban_text(json::object()), "You are banned.");
  // The time is in milliseconds since 1970 and is shown in UTC to the minute.
  EXPECT_EQ(Account::ban_text({{"until", 1700000000000.0}}), "You are banned. Until 2023-11-14 22:13 UTC.");
  EXPECT_EQ(Account::ban_text({{"until", 1700000000000.0}, {"why", "cheating"}}),
            "You are banned. Until 2023-11-14 22:13 UTC. Reason: cheating");
  EXPECT_EQ(Account::ban_text({{"until", 1e308}}), "You are banned.");  // no time holds it
  // The interval is held between 1000 and 30000; anything but a number gives the lower bound.
  EXPECT_EQ(Account::clamp_every(json(10)), 1000);
  EXPECT_EQ(Account::clamp_every(json(5000)), 5000);
  EXPECT_EQ(Account::clamp_every(json(1e12)), 30000);
  EXPECT_EQ(Account::clamp_every(json("fast")), 1000);
}

TEST_F(Fixture, SaidDropsTheRobloxHintWhenTheHubOffersNone) {
  account.proves = false;
  EXPECT_EQ(account.said({{"error", "taken"}}),
            "This Roblox name is already used on another computer. If it is yours, say yes there, or ask an "
            "admin to let you in.");
  account.proves = true;
  EXPECT_NE(account.said({{"error", "taken"}}).find("sign in with Roblox"), std::string::npos);
  // A reply without an error word falls back to the default message; the full stop is added here,
  // as word() returns none.
  EXPECT_EQ(account.said({{"code", 0}}), "The account server does not answer.");
}

TEST_F(Fixture, FindHubFromTheStatus) {
  main.opt["server"] = "https://game.example:8443/";
  account.find_hub({{"hub", {{"at", ":9443/hub"}}}, {"signin", "claim"}, {"roblox", true}});
  EXPECT_EQ(account.hub, "https://game.example:9443/hub");
  EXPECT_EQ(account.kind, "claim");
  EXPECT_TRUE(account.proves);
  // The hub is remembered under the cleaned server address, without the trailing slash the option
  // had.
  EXPECT_EQ(account.cfg.get("servers", "https://game.example:8443", ""), "https://game.example:9443/hub");

  // The brackets of an IPv6 host must survive, or its colons would be taken for the port's.
  main.opt["server"] = "https://[2001:db8::1]:8443";
  account.find_hub({{"hub", {{"at", ":7000"}}}, {"roblox", 1}});
  EXPECT_EQ(account.hub, "https://[2001:db8::1]:7000");
  // This status names no sign-in kind, so the one from the status before is cleared rather than
  // kept.
  EXPECT_EQ(account.kind, "");
  EXPECT_FALSE(account.proves);  // only exactly true counts

  // A status naming no usable hub leaves none, even after one that did.
  account.find_hub({{"hub", {{"at", "http://hub.example"}}}});
  EXPECT_EQ(account.hub, "");

  // A plain hub for a secure game server, and a plain hub on another computer, are not used.
  Account a, b;
  // A fresh account has no earlier hub, so this shows the refusal itself and not just the clearing
  // above.
  a.setup(&main);
  a.find_hub({{"hub", {{"at", "http://hub.example"}}}});
  EXPECT_EQ(a.hub, "");
  // Both sides are plain http now, so nothing is lowered; the hub is refused because it is not on
  // this computer.
  main.opt["server"] = "http://game.example";
  b.setup(&main);
  b.find_hub({{"hub", {{"at", "http://hub.example"}}}});
  EXPECT_EQ(b.hub, "");
  b.find_hub({{"hub", {{"at", ":5000"}}}});
  EXPECT_EQ(b.hub, "");  // http://game.example:5000 is another computer too
}

// The launcher reads each listed server's status every few seconds: a server that names a plain
// hub elsewhere gets one warning a window, not one per read.
TEST_F(Fixture, APlainHubElsewhereIsWarnedOnceAWindow) {
  // The log runs on this counter, so the reads fall at 1000, 1300, 1600, 1900 and 2200 without any
  // waiting.
  std::int64_t now = 1000;
  log::set_clock([&] { return now; });
  int warned = 0;
  int hook = log::add_hook([&](log::Level, std::string_view line) {
    if (line.find("hub over plain http on another computer") != std::string_view::npos) ++warned;
  });
  main.opt["server"] = "http://game.example";
  for (int i = 0; i < 5; ++i) {
    account.find_hub({{"hub", {{"at", "http://hub.example"}}}});
    now += 300;
  }
  // The hook and the clock refer to locals of this test and must be gone from the shared log
  // before it returns.
  log::remove_hook(hook);
  log::set_clock({});
  EXPECT_EQ(account.hub, "");
  EXPECT_EQ(warned, 2);  // the first read, then the count of the rest once the window ended
}

TEST_F(Fixture, AccountFileRoundTripIsOwnerOnly) {
  account.hub = "http://127.0.0.1:5000";
  // Keeping a sign-in reply stores token and account under the current hub, marks that hub as
  // renewed and writes the file at once.
  account.keep({{"code", 200},
                {"token", "secret-token"},
                {"account", {{"name", "Tess"}, {"plays", {{"name", "Bo"}}}}}});
  EXPECT_TRUE(account.renewed.count(account.hub));
  struct stat st {};
  ASSERT_EQ(::stat(account.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The new contents are written beside the file first; no such leftover may remain after the
  // save.
  EXPECT_FALSE(Files::exists(account.path().string() + ".new"));
  // The token is not in the file as text.
  EXPECT_EQ(Files::read(account.path())->find("secret-token"), std::string::npos);

  // A second account has only the file to go by, so finding the token shows that it was saved and
  // can be read back.
  Account again;
  again.setup(&main);
  again.hub = account.hub;
  EXPECT_EQ(again.cfg.get(account.hub, "token", ""), "secret-token");
  main.opt["server"] = "http://127.0.0.1:9000";
  // known() goes from server to hub to account, so it needs this entry; without it the stored name
  // could not be found from the server's address.
  again.cfg.set("servers", "http://127.0.0.1:9000", account.hub);
  again.write();
  // The address is cleaned before the lookup, so spaces, a missing scheme and a trailing slash
  // make no difference. "as Bo" comes from the account's "plays" entry.
  EXPECT_EQ(again.known(" 127.0.0.1:9000/"), "Tess as Bo");
  again.forget();
  // Reading the file again shows that the sign-out reached the disk and not just memory.
  again.read();
  EXPECT_FALSE(again.cfg.has(account.hub, "token"));
  EXPECT_EQ(again.cfg.get("servers", "http://127.0.0.1:9000", ""), account.hub);  // servers stay
  EXPECT_EQ(again.known("127.0.0.1:9000"), "");
}

// A key needs the role admin or owner, "proved" and "admin_on" exactly true, and a user id that is
// a whole number above zero. Failing one of these gives an empty key.
TEST_F(Fixture, TheStatsKeyIsGivenOnlyToAnAdminWithAUserId) {
  // The key depends on the hub as well as the user, so the hub is set before any key is compared.
  account.hub = "http://127.0.0.1:5000";
  const json admin = {{"name", "Tess"}, {"role", "admin"}, {"proved", true}, {"admin_on", true}};
  auto with = [&](json changes) {
    json r = admin;
    r.merge_patch(changes);  // a null value removes the member
    return r;
  };
  json no_id = admin;
  // A null passed through with() would remove the member, so the record with a real null is built
  // by hand.
  json null_id = admin;
  null_id["user_id"] = nullptr;
  // Expected for user 1000 at this hub; admin, owner and an id written as 1000.0 must all arrive
  // at it.
  const std::string k1000 = "ce14fa2915ca191920997f823c47c27690c84015bf695a663bf48f4d5c5e138e";
  const struct {
    const char* what;
    json record;
    std::string key;
  } cases[] = {
      {"no user id", no_id, ""},
      {"zero", with({{"user_id", 0}}), ""},
      {"null", null_id, ""},
      {"a text", with({{"user_id", "1000"}}), ""},
      {"true", with({{"user_id", true}}), ""},
      {"below zero", with({{"user_id", -1000}}), ""},
      {"past the whole numbers", with({{"user_id", 18446744073709551615ULL}}), ""},
      {"not an admin", with({{"user_id", 1000}, {"role", "player"}}), ""},
      {"rights off", with({{"user_id", 1000}, {"admin_on", false}}), ""},
      {"not proved", with({{"user_id", 1000}, {"proved", "yes"}}), ""},
      {"admin", with({{"user_id", 1000}}), k1000},
      {"owner", with({{"user_id", 1000}, {"role", "owner"}}), k1000},
      {"a whole real", with({{"user_id", 1000.0}}), k1000},
      // Beyond 2^53 a detour through a real would name another user.
      {"a large id", with({{"user_id", 9007199254740993LL}}),
       "4d9f786cb366d493502fb3a8d0c669f01c80805a2c25de6f9c7357fc5d97a7e7"},
      {"not an object", json::array({1000}), ""},
  };
  for (const auto& c : cases) {
    // Starting from an old value shows that a refused record clears the key instead of leaving it.
    account.stats_key = "stale";
    account.stats_identity(c.record);
    EXPECT_EQ(account.stats_key, c.key) << c.what;
  }
  // The key follows the hub, and sign-ins and sign-outs set and drop it.
  account.hub = "https://hub.example";
  account.keep({{"code", 200}, {"token", "t"}, {"account", with({{"user_id", 1000}})}});
  // Same user, other hub, so the key differs from the one in the table.
  EXPECT_EQ(account.stats_key, "dde1800c507c3fd36e73fa487c530029200e940c7710f68d6e50801a88446ffb");
  account.forget();
  EXPECT_EQ(account.stats_key, "");
}

// An account file that cannot be opened is renamed, not overwritten or deleted, and the client
// goes on as if it had none.
TEST_F(Fixture, AFileThatDoesNotOpenIsKeptAside) {
  // The space after \x01 ends the escape; a hex digit there would become part of it.
  ASSERT_TRUE(Files::write_atomic(account.path(), "KIVC\x01 written on another computer", 0600));
  account.read();
  EXPECT_TRUE(account.cfg.empty());
  EXPECT_FALSE(Files::exists(account.path()));
  int aside = 0;
  for (auto& e : fs::directory_iterator(Files::user_dir()))
    if (e.path().filename().string().starts_with("account.dat.unreadable-")) {
      ++aside;
      // The set-aside file must hold the very same bytes, so its contents are not lost.
      EXPECT_EQ(*Files::read(e.path()), "KIVC\x01 written on another computer");
    }
  EXPECT_EQ(aside, 1);
  // The next save makes a new file; the kept one stays as it was.
  json d = account.device();
  EXPECT_EQ(d["id"].get<std::string>().size(), 32u);
  EXPECT_TRUE(Files::exists(account.path()));
  int kept = 0;
  for (auto& e : fs::directory_iterator(Files::user_dir()))
    kept += e.path().filename().string().starts_with("account.dat.unreadable-");
  EXPECT_EQ(kept, 1);
}

// The uuid lives in a file of its own beside the account file, readable by its owner only. It is
// reused while valid and made anew otherwise.
TEST_F(Fixture, DeviceRecordAndItsUuidFile) {
  json d = account.device();
  for (const char* k : {"id", "name", "platform", "uuid", "os", "cpu", "gpu", "ram_mb"})
    EXPECT_TRUE(d.contains(k)) << k;
  EXPECT_TRUE(Account::valid_uuid(d["uuid"].get<std::string>()));
  EXPECT_EQ(d["platform"], "linux");
  fs::path uuid_file = account.path().string() + ".uuid";
  EXPECT_EQ(*Files::read(uuid_file), d["uuid"].get<std::string>());
  struct stat st {};
  ASSERT_EQ(::stat(uuid_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(account.uuid(), d["uuid"].get<std::string>());  // kept while valid
  // A bad one is replaced.
  ASSERT_TRUE(Files::write_atomic(uuid_file, "not-a-uuid"));
  std::string made = account.uuid();
  EXPECT_TRUE(Account::valid_uuid(made));
  EXPECT_NE(made, d["uuid"].get<std::string>());

  // Each breaks one rule: the version digit is 1 instead of 4, the variant digit is 7 and not one
  // of 8, 9, a or b, the letters are capitals, the first dash is missing.
  for (const char* bad : {"12345678-1234-1234-8234-123456789abc", "12345678-1234-4234-7234-123456789abc",
                          "12345678-1234-4234-8234-123456789ABC", "123456781234-4234-8234-123456789abc"})
    EXPECT_FALSE(Account::valid_uuid(bad)) << bad;
}

TEST_F(Fixture, ProfileNamesItsOwnFile) {
  // Slash and colon become underscores, so a profile name cannot turn into a directory in the
  // path.
  main.opt["profile"] = "a/b:c";
  EXPECT_EQ(account.path().filename(), "account-a_b_c.dat");
}

// KIV_REJOINED holds the time of the last rejoin in seconds since 1970. Asking does not set it:
// the first two calls both say yes.
TEST_F(Fixture, MayRejoinOnceAMinute) {
  account.hub = "http://127.0.0.1:5000";
  ::unsetenv("KIV_REJOINED");
  EXPECT_TRUE(account.may_rejoin(1006));
  EXPECT_TRUE(account.may_rejoin(4001));
  // These closes are never followed by a rejoin, even with a hub and no recent attempt.
  for (int code : {4000, 4002, 4003, 4004}) EXPECT_FALSE(account.may_rejoin(code)) << code;
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  ::setenv("KIV_REJOINED", std::to_string(now.count() - 30).c_str(), 1);
  EXPECT_FALSE(account.may_rejoin(4001));
  ::setenv("KIV_REJOINED", std::to_string(now.count() - 61).c_str(), 1);
  EXPECT_TRUE(account.may_rejoin(4001));
  ::unsetenv("KIV_REJOINED");
  // The variable is unset by now, so the missing hub alone makes the answer no for a code that was
  // accepted above.
  account.hub.clear();
  EXPECT_FALSE(account.may_rejoin(1006));
}

}  // namespace
}  // namespace kiv
