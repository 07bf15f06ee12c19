#include "phone.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "build_info.h"
#include "launch/account.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "platform/log.h"

namespace kiv {

Main* Phone::main = nullptr;
long long Phone::n = 0;

TextureData Phone::small(std::span<const float> rgb, int n) {
  TextureData t;
  t.type = TextureType::k3d;
  t.format = TextureFormat::rgba8;
  t.srgb = false;  // the table holds encoded colours already: sampled as they are
  t.repeat = false;
  t.width = t.height = t.depth = std::max(n, 0);
  const std::size_t texels = n > 0 ? std::size_t(n) * std::size_t(n) * std::size_t(n) : 0;
  if (texels == 0 || rgb.size() != texels * 3) return t;
  std::vector<std::uint8_t> bytes(texels * 4);
  for (std::size_t i = 0; i < texels; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const float v = rgb[i * 3 + c];
      bytes[i * 4 + c] = v > 0 ? std::uint8_t(std::lround(std::min(v, 1.0f) * 255.0f)) : std::uint8_t(0);
    }
    bytes[i * 4 + 3] = 255;
  }
  t.levels.push_back(std::move(bytes));
  return t;
}

bool Phone::here() {
  static const bool phone = std::getenv("KIV_PHONE") != nullptr;
  return phone;
}

std::string Phone::saved_server(std::string_view saved, std::string_view packaged) {
  if (packaged == build::default_hub()) {
    std::string c = Account::clean(saved);
    if (c == "http://127.0.0.1:7800" || c == "http://localhost:7800") return std::string(packaged);
  }
  return std::string(saved);
}

std::vector<std::string> Phone::args() {
  // The argument file exists only on Android, which this build does not target.
  return {};
}

bool Phone::walks(const Main& m) {
  auto opt = [&](const char* k) {
    auto it = m.opt.find(k);
    return it == m.opt.end() ? std::string() : it->second;
  };
  return m.placed && m.phys && opt("sim") == "self" && opt("walk") != "sim" && m.vm && m.vm->mode == "core" &&
         m.vm->why.empty();
}

void Phone::send(Main& m) {
  ++n;
  if (n % EVERY != 0 || !m.vm || !m.vm->walks()) return;
  EntPtr me = m.me();
  if (!me || !m.mine(*me) || me->on != 0 || me->seat != 0) return;
  nlohmann::json st = nlohmann::json::array();
  for (double x : m.vm->walked.v) st.push_back(std::round(x * 10000) / 10000);
  m.say({{"t", "st"},
         {"ts", m.now()},
         {"e", nlohmann::json::array({nlohmann::json::array({me->id, me->ver, st})})}});
}

void Phone::note(std::string_view what) {
  if (!here()) return;
  std::ifstream in("/proc/self/status");
  if (!in) return;
  std::string text(8192, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto amount = [&](std::string_view label) -> long long {
    auto at = text.find(label);
    if (at == std::string::npos) return 0;
    return std::strtoll(text.c_str() + at + label.size(), nullptr, 10) >> 10;
  };
  long long mb = amount("VmRSS:") + amount("VmSwap:");
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.3f", Main::ms() / 1000.0);
  log::print("MEM " + std::string(what) + ": " + std::to_string(mb) + " MB, " + secs + " s");
}

}  // namespace kiv
