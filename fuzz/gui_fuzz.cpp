// GUI records of the place's scripts and font bytes. The first byte picks the input's kind: even,
// the rest is a JSON text of replication ops and layout ops, taken by the GUI renderer's mirror
// and layout and painted (pictures and fonts answer with the input's own bytes); odd, the rest is
// a font file, loaded from bytes and asked to shape and rasterise a few glyphs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "place/gui.h"
#include "platform/font.h"
#include "platform/json_in.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 1) {
    static int n = 0;
    auto font = kiv::Font::from_bytes("fuzz" + std::to_string(n++), std::vector<std::uint8_t>(rest.begin(), rest.end()),
                                      kiv::FontStyle{14});
    if (font) {
      auto run = font->shape("Ag fi 0");
      for (std::size_t i = 0; i < run.glyphs.size() && i < 4; ++i) {
        (void)font->rasterize(run.glyphs[i].face, run.glyphs[i].id);
        (void)font->rasterize(run.glyphs[i].face, run.glyphs[i].id, 1.5f);
      }
    }
    return 0;
  }
  auto parsed = kiv::json_in::parse(rest);
  if (!parsed || !parsed->is_object()) return 0;
  kiv::Gui gui;
  gui.fetch = [&rest](const std::string&, std::function<void(std::string)> done) { done(rest); };
  gui.take(parsed->value("ops", nlohmann::json::array()));
  gui.lay(parsed->value("gui", nlohmann::json::array()));
  gui.update(0.016);
  std::vector<std::int64_t> lost;
  for (const auto& [id, n] : gui.all) lost.push_back(id);
  gui.drain(lost, nullptr);
  gui.update(0.6);
  return 0;
}
