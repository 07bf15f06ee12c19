#include "stream.h"

#include <zstd.h>

namespace kiv::testserver {

namespace {

std::string pack(const std::string& raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// A piece's raw text: its parts, then filler that gives it a size.
std::string piece_text(const std::string& name, const nlohmann::json& parts, std::size_t fill, char c) {
  return nlohmann::json{{"piece", name}, {"parts", parts}, {"fill", std::string(fill, c)}}.dump();
}

}  // namespace

Stream Stream::make(int pieces) {
  Stream s;
  nlohmann::json p = nlohmann::json::array();
  for (int i = 0; i < pieces; ++i) {
    std::string name = "Piece" + std::to_string(i + 1);
    std::string key = "piece-" + std::to_string(i + 1);
    nlohmann::json parts = nlohmann::json::array();
    for (int k = 0; k < 3; ++k) parts.push_back({10.0 + 6 * k, 2.0, 20.0 + 8 * i});
    std::string raw = piece_text(name, parts, 2000 + 100 * std::size_t(i), char('a' + i % 26));
    std::string packed = pack(raw);
    nlohmann::json entry = {name, key, packed.size(), raw.size()};
    // Every second piece may be dropped again: it has bounds.
    if (i % 2 == 1) entry.push_back({i * 100.0, 0.0, i * 100.0 + 50, 50.0});
    p.push_back(entry);
    s.names.insert(name);
    s.files.push_back({"place/" + key, std::move(packed)});
  }
  // An entry whose key would leave the store's folder: the client skips it.
  p.push_back({"Stray", "../outside", 10, 10});
  s.place = {{"t", "place"}, {"v", "stream-1"}, {"p", p}};

  // The far piece, its parts listed farthest first: built nearest first, they come out reversed.
  {
    nlohmann::json parts = nlohmann::json::array();
    for (int k = FAR - 1; k >= 0; --k) parts.push_back({300.0 + 25 * k, 2.0, 0.0});
    std::string raw = piece_text("Far1", parts, 500, 'z');
    std::string packed = pack(raw);
    s.late = {{"t", "place"}, {"v", "stream-1"}, {"p", {{"Far1", "far-1", packed.size(), raw.size()}}}};
    s.names.insert("Far1");
    s.files.push_back({"place/far-1", std::move(packed)});
  }
  s.ops = nlohmann::json::array({{"new", SPACE, "Workspace", nullptr, {{"Name", "Workspace"}}}});

  std::string state = "{\"now\":1}";
  std::string head(4, '\0');
  for (int i = 0; i < 4; ++i) head[std::size_t(i)] = char((state.size() >> (8 * i)) & 0xff);
  // The same snapshot under both names: the client asks "nowb/" while the binary down-wire is on.
  s.files.push_back({"now/1", head + pack(state)});
  s.files.push_back({"nowb/1", head + pack(state)});
  s.now = {{"t", "now"}, {"n", 1}};
  s.hulls = R"({"Wheel": {"r": 1.2}, "Crate": {"box": [2, 2, 2]}})";
  s.hulls_bin = std::string("HULL") + std::string(60, '\x01');
  return s;
}

nlohmann::json Stream::own(int player) const { return {{"t", "own"}, {"id", OWNED}, {"player", player}}; }

nlohmann::json Stream::states(double now_ms) const {
  nlohmann::json state = {4, 3, 4, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  return {{"t", "as"}, {"ts", now_ms}, {"e", {{REMOTE, state, now_ms}}}};
}

std::vector<std::string> Stream::check(const nlohmann::json& got) const {
  std::vector<std::string> lines;
  auto names_of = [&](const char* what) {
    const auto& list = got[what];
    std::string line = std::string("got ") + what;
    if (!list.is_array()) return;
    for (const auto& n : list) {
      std::string name = n.is_string() ? n.get<std::string>() : n.dump();
      if (!names.count(name)) lines.push_back("got unknown " + name);
      line += " " + name;
    }
    lines.push_back(line);
  };
  if (got.contains("p")) names_of("p");
  if (got.contains("far")) names_of("far");
  if (got.contains("now")) lines.push_back("got now " + got["now"].dump());
  return lines;
}

}  // namespace kiv::testserver
