// The data-store panel in a joined client against kiv-testserver --dev, which holds the sample
// place's small data store: stores page by page, a key opens with its value tree, an edit, an
// addition and a deletion are read back changed, forgetting restores the platform's copy, a
// query runs as a job, a job past its time limit is stopped with a note, and the step driver
// answers what the panel shows.
#include <gtest/gtest.h>

#include "dev/data_panel.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/store_tree.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

class DataE2e : public JoinedClient {
 protected:
  DataPanel* open(const TestServer& server) {
    start(server);
    if (!frames_until([&] { return playing(main()); }, std::chrono::seconds(20))) return nullptr;
    if (main()->dev->allowed != "yes") return nullptr;
    return dynamic_cast<DataPanel*>(main()->dev->open("store"));
  }
  bool settled(DataPanel* p) {
    return frames_until([&] { return !p->busy(); }, std::chrono::seconds(10));
  }
  int row_of(DataPanel* p, const json& path) {
    for (std::size_t i = 0; i < p->rows.size(); ++i)
      if (p->rows[i].path == path) return int(i);
    return -1;
  }
  json value(DataPanel* p, const json& path) {
    const json* v = p->details.is_object() ? StoreTree::at(p->details["value"], path) : nullptr;
    return v ? *v : json("<none>");
  }
  json run_step(DataPanel* p, json words) {
    json out = "<not done>";
    bool done = false;
    spawn(
        [](DataPanel* panel, json w, json* into, bool* flag) -> Task<void> {
          auto job = panel->step(std::move(w));
          *into = co_await job;
          *flag = true;
        }(p, std::move(words), &out, &done),
        p);
    frames_until([&] { return done; }, std::chrono::seconds(15));
    return out;
  }
};

TEST_F(DataE2e, ListsEditsAndForgetsThroughTheServer) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  DataPanel* p = open(server);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(server.wait_line("recv dev data"));

  // The first page of stores, then the "more …" row brings the rest and goes.
  ASSERT_TRUE(frames_until([&] { return p->store_rows.size() == 3; }));
  EXPECT_EQ(p->stores_table->count(), 4);
  p->pick_store(3);
  ASSERT_TRUE(frames_until([&] { return p->store_rows.size() == 4; }));
  EXPECT_EQ(p->stores_table->count(), 4);
  EXPECT_EQ(p->store_rows[3]["store"], "Top");
  EXPECT_TRUE(p->note().find("changed here") != std::string::npos) << p->note();

  // A store search that matches nothing.
  p->stores_find->set_text("Nothing");
  p->stores_find->changed.emit("Nothing");
  ASSERT_TRUE(frames_until([&] { return p->store_rows.empty() && !p->busy(); }));
  EXPECT_EQ(p->stores_table->empty, "no store begins like this");
  p->stores_find->set_text("");
  p->load_stores();
  ASSERT_TRUE(frames_until([&] { return p->store_rows.size() == 3; }));

  // A key: its value tree and info lines.
  p->pick_store(0);
  ASSERT_TRUE(frames_until([&] { return p->key_rows.size() == 3; }));
  p->pick_key(0);
  ASSERT_TRUE(frames_until([&] { return p->details.is_object(); }));
  EXPECT_EQ(value(p, {"Cash"}), 1500);
  ASSERT_GE(p->info.size(), 2u);
  EXPECT_EQ(p->info[0].text, "PlayerData / global / Player_1");
  EXPECT_EQ(p->info[1].text.rfind("Roblox   ", 0), 0u) << p->info[1].text;
  EXPECT_EQ(p->action_ids().front(), "edit");

  // Editing a number: read back changed, the entry selected again, one difference.
  p->sheet->sel = row_of(p, {"Cash"});
  ASSERT_GE(p->sheet->sel, 0);
  p->begin(false);
  ASSERT_TRUE(p->edit);
  EXPECT_EQ(p->editor->text(), "1500");
  p->commit("2000");
  ASSERT_TRUE(frames_until([&] { return value(p, {"Cash"}) == 2000 && !p->busy(); }));
  EXPECT_EQ(p->key["state"], "changed");
  EXPECT_EQ(p->sheet->sel, row_of(p, {"Cash"}));
  EXPECT_EQ(p->diffs.size(), 1u);
  EXPECT_NE(p->info.back().text.find("1 differences"), std::string::npos) << p->info.back().text;
  EXPECT_TRUE(server.wait_line("recv dev data"));

  // Typing plain text into a text stores the text; adding to a list appends at its end.
  p->sheet->sel = row_of(p, {"Name"});
  p->begin(false);
  p->commit("Annie");
  ASSERT_TRUE(frames_until([&] { return value(p, {"Name"}) == "Annie" && !p->busy(); }));
  p->sheet->sel = row_of(p, {"Items", 1});
  ASSERT_GE(p->sheet->sel, 0);
  p->begin(true);
  p->commit("\"lamp\"");
  ASSERT_TRUE(frames_until([&] { return value(p, {"Items", 3}) == "lamp" && !p->busy(); }));

  // Deleting an entry: it shows as removed among the entries of its map.
  p->sheet->sel = row_of(p, {"Flags"});
  ASSERT_GE(p->sheet->sel, 0);
  p->remove();
  ASSERT_TRUE(frames_until([&] { return value(p, {"Flags"}) == "<none>" && !p->busy(); }));
  const bool removed_row = std::any_of(p->rows.begin(), p->rows.end(), [](auto& r) {
    return r.cells.size() > 1 && r.cells[1].text == "removed";
  });
  EXPECT_TRUE(removed_row);

  // A value that is not JSON is refused and changes nothing shown.
  p->sheet->sel = row_of(p, {"Cash"});
  p->begin(false);
  p->commit("{broken");
  ASSERT_TRUE(frames_until([&] { return main()->dev->toast_text() == "The value is not JSON"; }));
  EXPECT_EQ(value(p, {"Cash"}), 2000);

  // The Changes tab lists the key; forgetting it restores the platform's copy.
  p->show_tab("changes");
  ASSERT_TRUE(frames_until([&] { return p->rows.size() == 1; }));
  EXPECT_EQ(p->rows[0].cells[2].text, "Player_1");
  p->show_tab("value");
  p->press("forget_key");
  ASSERT_TRUE(frames_until([&] { return value(p, {"Cash"}) == 1500 && !p->busy(); }));
  EXPECT_EQ(p->key["state"], "cloud");
  EXPECT_EQ(value(p, {"Name"}), "Ann");
  EXPECT_EQ(main()->dev->toast_text().rfind("1 changes forgotten: the next read asks Roblox", 0), 0u)
      << main()->dev->toast_text();
  EXPECT_TRUE(p->diffs.empty());
}

TEST_F(DataE2e, QueriesRunAsJobsAndAJobPastItsLimitIsStopped) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  DataPanel* p = open(server);
  ASSERT_NE(p, nullptr);

  p->query("PlayerData / / Player_* / Cash >= 1000");
  ASSERT_TRUE(frames_until([&] { return p->hits.size() == 2 && !p->busy(); }));
  EXPECT_EQ(p->tab, "query");
  EXPECT_EQ(p->info.at(0).text, "2 found in 3 keys");
  EXPECT_EQ(p->rows[0].cells[2].text, "1500");

  // Double-clicking a hit opens its key with the entry selected.
  p->sheet->sel = 1;
  p->enter(true);
  ASSERT_TRUE(frames_until([&] { return p->details.is_object() && !p->busy(); }))
      << p->busy() << " " << p->key.dump() << " " << p->info.size() << (p->info.empty() ? "" : p->info[0].text);
  EXPECT_EQ(p->tab, "value");
  EXPECT_EQ(p->key["key"], "Player_2");
  EXPECT_EQ(p->keys_find->text(), "Player_2");
  ASSERT_GE(p->sheet->sel, 0);
  EXPECT_EQ(p->rows[std::size_t(p->sheet->sel)].path, json({"Cash"}));

  // A job that never finishes: stopped at the limit, with a note, and the server told.
  p->job_limit = 0.5;
  p->query("slow PlayerData / / * / Cash > 0");
  ASSERT_TRUE(frames_until([&] { return !p->busy(); }, std::chrono::seconds(10)));
  ASSERT_FALSE(p->info.empty());
  EXPECT_EQ(p->info[0].text, DataPanel::OVERRAN);
  EXPECT_TRUE(server.wait_line("recv dev data"));

  // A new query while one runs stops the old one at its next progress.
  p->job_limit = 60;
  p->query("slow PlayerData / / * / Cash > 0");
  frames_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(p->busy());
  p->query("PlayerData / / Player_3 / Cash = 7");
  ASSERT_TRUE(frames_until([&] { return !p->busy(); }, std::chrono::seconds(10)));
  EXPECT_EQ(p->hits.size(), 1u);
  EXPECT_EQ(p->info.at(0).text, "1 found in 1 keys");
}

TEST_F(DataE2e, TheStepDriverAnswersWhatThePanelShows) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  DataPanel* p = open(server);
  ASSERT_NE(p, nullptr);

  const json info = run_step(p, {"open", "PlayerData", "Player_3"});
  ASSERT_TRUE(info.is_array()) << info.dump();
  ASSERT_GE(info.size(), 3u) << info.dump();
  EXPECT_EQ(info[0], "PlayerData / global / Player_3");
  EXPECT_EQ(info[2].get<std::string>().rfind("⚿ being played on Roblox", 0), 0u) << info.dump();
  EXPECT_EQ(p->keys_table->sel, 2);

  const json rows = run_step(p, {"set", "Cash", "99"});
  const auto cash = std::find_if(rows.begin(), rows.end(), [](const json& r) { return r[0] == "  Cash"; });
  ASSERT_NE(cash, rows.end()) << rows.dump();
  EXPECT_EQ((*cash)[1], "99");
  EXPECT_EQ((*cash)[2], "7");  // the platform's value beside it

  const json keys = run_step(p, {"keys"});
  EXPECT_EQ(keys[2], json({"Player_3", "changed"})) << keys.dump();
  const json stores = run_step(p, {"stores"});
  EXPECT_EQ(stores[0], json({"d", "PlayerData", "global", 1})) << stores.dump();

  const json note = run_step(p, {"forget", "all"});
  EXPECT_NE(note.get<std::string>().find("0 changed here"), std::string::npos) << note.dump();
  const json ordered = run_step(p, {"open", "ordered:Top"});
  EXPECT_EQ(p->store["kind"], "o");
  EXPECT_EQ(p->keys_table->cols[2].title, "Value");
  // The fixture's log lines first, then the reads and writes made here.
  const json log = run_step(p, {"tab", "log"});
  ASSERT_GT(log.size(), 3u) << log.dump();
  EXPECT_EQ(log[1][1], "SetAsync");
  EXPECT_EQ(log[1][3], "1400");
  EXPECT_EQ(log[2][6], "Request was throttled");
}

}  // namespace
}  // namespace kiv
