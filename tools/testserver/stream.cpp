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

}  // namespace

Stream Stream::make(int pieces) {
  Stream s;
  nlohmann::json p = nlohmann::json::array();
  for (int i = 0; i < pieces; ++i) {
    std::string name = "Piece" + std::to_string(i + 1);
    std::string key = "piece-" + std::to_string(i + 1);
    std::string raw = "{\"piece\":\"" + name + "\",\"fill\":\"" + std::string(2000 + 100 * i, char('a' + i % 26)) + "\"}";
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
