// The automation controller of a development build: it answers a step that carries the run's
// secret (kept in a 0600 file of the user folder), refuses and hangs up on a request without it or
// one too large, and its text dump never lists private or secret fields.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dev/control.h"
#include "dev/dev_host.h"
#include "diag/perf_snap.h"
#include "platform/files.h"
#include "platform/label.h"
#include "platform/tcp_listener.h"
#include "platform/text_field.h"
#include "support/control_wire.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

using Wire = ControlWire;

class ControlE2e : public JoinedClient {
 protected:
  // Port 0 lets the system choose. The listener closes on return, which leaves the number free for
  // the client to listen on.
  std::uint16_t free_port() {
    TcpListener l;
    EXPECT_TRUE(l.listen(0));
    return l.port();
  }
  // The next answer line, frames running meanwhile; nothing after the time-out.
  std::optional<json> answer(Wire& w, bool* hung_up = nullptr) {
    std::optional<json> got;
    bool open = true;
    frames_until(
        [&] {
          // The client runs on this same thread, so a blocking read would stop it from ever
          // answering. Each round reads what has arrived and ends at an answer or a hang-up.
          open = w.pump();
          got = w.line();
          return got.has_value() || !open;
        },
        std::chrono::seconds(5));
    // A last line can arrive together with the hang-up, so the buffer is asked once more.
    if (!got && !open) got = w.line();
    // The client gets another 100 ms of frames to close its end after answering; only then is the
    // connection judged.
    if (hung_up) {
      frames_for(std::chrono::milliseconds(100));
      *hung_up = !w.pump();
    }
    return got;
  }
};

TEST_F(ControlE2e, AStepWithTheSecretIsAnsweredAndOneWithoutIsRefused) {
  ASSERT_TRUE(Control_::AVAILABLE) << "tests run a development build";
  const std::uint16_t port = free_port();
  tree.set_scene([port] {
    return std::make_unique<Main>(std::vector<std::string>{"--control", std::to_string(port)});
  });
  // The scene needs frames before it has opened its port and written the secret file read below.
  frames_for(std::chrono::milliseconds(300));

  const auto file = Files::user_dir() / Control_::SECRET_FILE;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = Files::read(file).value_or("");
  // A missing file reads as "" and fails here, before a request is built with it.
  ASSERT_GE(secret.size(), 32u);

  {
    Wire w(port);
    // A step is a JSON array with its name first and its arguments after, so {"texts"} becomes
    // ["texts"]. The newline ends the request.
    w.send(json{{"secret", secret}, {"step", {"texts"}}}.dump() + "\n");
    auto a = answer(w);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["ok"], true) << a->dump();
    ASSERT_TRUE((*a)["r"].is_array());
    EXPECT_FALSE((*a)["r"].empty()) << "the launcher shows texts";
    for (const auto& rec : (*a)["r"]) {
      EXPECT_TRUE(rec["rect"].is_array() && rec["rect"].size() == 4);
      EXPECT_EQ(rec["text"].get<std::string>().find(secret), std::string::npos);
    }
    // The same connection takes further steps.
    w.send(json{{"secret", secret}, {"step", {"nosuch"}}}.dump() + "\n");
    a = answer(w);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["why"], "unknown step");
  }
  // No secret, a wrong one and text that is not JSON all get the same answer. Each needs a
  // connection of its own, since a refusal ends it.
  for (const std::string bad :
       {json{{"step", {"texts"}}}.dump(), json{{"secret", "nope"}, {"step", {"texts"}}}.dump(),
        std::string("not json")}) {
    Wire w(port);
    w.send(bad + "\n");
    bool hung_up = false;
    auto a = answer(w, &hung_up);
    ASSERT_TRUE(a) << bad;
    EXPECT_EQ((*a)["why"], "refused") << bad;
    EXPECT_TRUE(hung_up) << bad;
  }
  {
    Wire w(port);
    // There is no newline on purpose: the limit has to apply to a line still being received, not
    // just to a finished one.
    w.send(std::string(Control_::MOST_REQUEST + 10, 'x'));
    bool hung_up = false;
    auto a = answer(w, &hung_up);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["why"], "request too large");
    EXPECT_TRUE(hung_up);
  }
}

TEST_F(ControlE2e, HostStepsOpenCloseAndPressKeysInTheJoinedClient) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  const std::uint16_t port = free_port();
  start(server, {"--control", std::to_string(port)});
  ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20)));
  // Read only after the client has started, because the secret belongs to the run.
  const std::string secret = Files::read(Files::user_dir() / Control_::SECRET_FILE).value_or("");
  DevHost* dev = main()->dev;
  Wire w(port);
  // Sends one step and waits for its answer. After a time-out it returns null, on which ["ok"]
  // gives null again, so the check fails instead of throwing.
  auto step = [&](json s) {
    w.send(json{{"secret", secret}, {"step", std::move(s)}}.dump() + "\n");
    return answer(w).value_or(json());
  };

  EXPECT_EQ(step({"keys", "F1"})["ok"], true);
  // A key goes through the input queue and takes effect in a later frame, so this waits. "open"
  // and "close" have done their work by the time they answer and are checked at once.
  ASSERT_TRUE(frames_until([&] { return dev->is_open("help"); })) << "F1 went through the input";
  EXPECT_EQ(step({"close", "all"})["ok"], true);
  EXPECT_FALSE(dev->is_open("help"));
  EXPECT_EQ(step({"open", "help"})["ok"], true);
  EXPECT_TRUE(dev->is_open("help"));
  EXPECT_EQ(step({"keys", "Ctrl+Shift+X"})["ok"], true);
  ASSERT_TRUE(frames_until([&] { return !dev->is_open("help"); }));

  EXPECT_EQ(step({"open", "explorer"})["ok"], true);
  EXPECT_TRUE(dev->is_open("explorer"));
  EXPECT_EQ(step({"open", "shop"})["ok"], true);
  EXPECT_TRUE(dev->is_open("shop"));
  EXPECT_EQ(step({"open", "nope"})["why"],
            "dev open network|help|explorer|source|console|perf|draw|store|shop|prof|funcs|heap");
  EXPECT_EQ(step({"keys", "Hyper+Q"})["why"], "keys: unknown modifier");
  // Ctrl is a known modifier, so this gets past the modifier check and fails on the key name.
  EXPECT_EQ(step({"keys", "Ctrl+Enter"})["why"], "keys: unknown key");
}

TEST_F(ControlE2e, TheSnapStepAnswersWhenTheSnapshotIsTakenAndKeepsTheOrder) {
  const std::uint16_t port = free_port();
  tree.set_scene([port] {
    return std::make_unique<Main>(std::vector<std::string>{"--control", std::to_string(port)});
  });
  frames_for(std::chrono::milliseconds(300));
  // Shortens the capture for this test. The normal length is put back right after the answer,
  // before an ASSERT can leave the function.
  PerfSnap::capture_s = 0.3;
  const std::string secret = Files::read(Files::user_dir() / Control_::SECRET_FILE).value_or("");
  Wire w(port);
  // The second request waits for the first's answer.
  w.send(json{{"secret", secret}, {"step", {"snap", "step/test", "after the ../menu token=abc123"}}}.dump() + "\n" +
         json{{"secret", secret}, {"step", {"texts"}}}.dump() + "\n");
  auto a = answer(w);
  PerfSnap::capture_s = PerfSnap::CAPTURE_S;
  ASSERT_TRUE(a);
  ASSERT_EQ((*a)["ok"], true) << a->dump();
  const json& r = (*a)["r"];
  // The trigger keeps its slash in the snapshot; only the file name below turns it into an
  // underscore.
  EXPECT_EQ(r["snap"]["trigger"], "step/test");
  // A note is any text: it is redacted as the reported log lines are.
  EXPECT_EQ(r["snap"]["note"], "after the ../menu token=\u2026");
  EXPECT_EQ(r["snap"]["request_pair"], false);
  EXPECT_GT(r["snap"]["frame"]["fps"].get<double>(), 0);
  // No hub is known: the copy is kept, under a name of the fixed pattern.
  const std::filesystem::path local = r["local_path"].get<std::string>();
  EXPECT_EQ(local.parent_path(), Files::user_dir() / PerfSnap::FOLDER);
  EXPECT_TRUE(local.filename().string().ends_with("-step_test.json")) << local;
  EXPECT_TRUE(std::filesystem::exists(local));
  EXPECT_EQ(r["hub"], json::object());
  a = answer(w);
  ASSERT_TRUE(a);
  // A texts answer is an array while a snapshot's is an object, so this shows that the second
  // request was answered second.
  EXPECT_TRUE((*a)["r"].is_array()) << a->dump();
}

TEST(ControlTexts, PrivateAndSecretFieldsNeverAppear) {
  Node root("root");
  auto* shown = root.add<Label>("Hello", "greeting");
  auto* hidden = root.add<Label>("source of a script", "source");
  // The mark sits on this label only, yet it has to hide the label inside it as well, which
  // carries no mark of its own.
  hidden->meta["private_text"] = true;
  auto* under = hidden->add<Label>("inside the private view", "inner");
  auto* key = root.add<TextField>("key");
  key->secret = true;
  key->set_text("team-key-123");
  auto* plain = root.add<TextField>("name");
  plain->set_text("Tess");
  (void)shown;
  (void)under;
  const json texts = Control_::texts(&root);
  std::vector<std::string> seen;
  for (const auto& t : texts) seen.push_back(t["text"]);
  // The whole list is compared, so any extra text fails the test, and so does a change from tree
  // order.
  EXPECT_EQ(seen, (std::vector<std::string>{"Hello", "Tess"}));
}

}  // namespace
}  // namespace kiv
