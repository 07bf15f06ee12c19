#pragma once
// Textures of the content layer and the packed-texture shelf. Every texture load goes through
// the single-flight cache and the scheduling of `Assets`, and every source file through the
// content store. Large textures are packed (BC7) when the native packer exists and the renderer
// takes BC7; packed textures are kept on a shelf in the user data folder so later runs load
// them ready-made. While the client is loading, nearby textures are shown unpacked and packed
// later, in idle time.
//
// `Assets` offers the entry points (`texture`, `texture_over`, `material`, `picture`,
// `can_pack`); this class holds the state behind them and the steps the terrain also calls.
// Main thread unless marked.
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ask.h"
#include "platform/color.h"
#include "platform/task.h"
#include "texture_cook.h"
#include "texture_image.h"

namespace kiv {

class RenderServer;
class TexturePacker;
struct TextureAsset;

class Textures {
 public:
  // Worker threads: decodes a source's bytes into a finished image, or nothing.
  using Make = std::function<std::optional<TextureImage>(std::string_view bytes, bool plain,
                                                         const TextureCook::Setup& setup)>;
  // A texture shown unpacked while loading, waiting to be packed.
  struct Later {
    std::string shelf_name;
    std::string store_name;
    Make make;
    std::shared_ptr<TextureAsset> texture;
  };

  static constexpr double NEAR_PLAIN = 250.0;          // closer than this is shown unpacked first
  static constexpr std::int64_t WHOLE_MOST = 4 << 20;  // a listed asset up to this serves a texture

  // ---- State ----
  static int packs;  // -1 until decided, then 1 when packing is possible, else 0
  static std::shared_ptr<TexturePacker> packer;
  static std::set<std::string> shelf;  // shelf names known to be on disk
  static bool listed;                  // the shelf was listed (and tidied) in this run
  static std::deque<Later> later;      // the pack-later queue, oldest first
  static bool packing;                 // a pack-later job runs
  // The phone profile's shrinking of texture images; unset leaves phone images at their size.
  static std::function<void(Image&)> shrink;

  // ---- Entry points (through Assets) ----
  static Task<std::shared_ptr<TextureAsset>> texture(std::string name, bool holes, double d);
  // Flattened over an opaque colour; a texture without alpha is answered unchanged.
  static Task<std::shared_ptr<TextureAsset>> texture_over(std::string name, Color colour, double d);
  static Task<std::shared_ptr<TextureAsset>> material(std::string name, double d);
  // Decodes bytes on a worker without the shelf (photos, thumbnails).
  static Task<std::shared_ptr<TextureAsset>> picture(std::string bytes, bool holes, AskPtr ticket);
  // Decided once per run: the native packer exists and squeezes, the renderer takes BC7, and
  // KIV_PLAIN is unset or empty.
  static bool can_pack();

  // ---- Steps ----
  // How images are finished in this run (decides packing first).
  static TextureCook::Setup setup();
  // The store name a texture name is served from.
  static std::string source(std::string_view name, bool holes);
  // The shelf folder: `packed/` in the user data folder.
  static std::filesystem::path dir();
  // The shelf name of a store name cooked as `kind`, or "" (no single content id, or packing
  // is not possible). The first call of a run lists the shelf and tidies it on a worker.
  static std::string place_of(const std::string& store_name, std::string_view kind);
  // Any thread. Writes a shelf file (a temporary and a rename); false when it could not.
  static bool put_away(const std::string& shelf_name, const TextureImage& image);
  // Any thread. Reads a shelf file; nothing when it is missing or unreadable.
  static std::optional<TextureImage> take_down(const std::string& shelf_name);
  // Any thread (a worker): pays for the upload and makes the render world's texture.
  static std::shared_ptr<TextureAsset> hang(TextureImage image);
  // The shelf-aware loader of a store name cooked as `kind`.
  static Task<std::shared_ptr<TextureAsset>> ready(std::string store_name, std::string kind, AskPtr ticket,
                                                   Make make);
  // Starts packing the oldest queued texture (the pump calls it when the client is idle).
  static void pack_next();
  // Forgets what this run decided and listed, as a fresh run would (tests).
  static void restart();

  // "RRGGBBAA" of a colour, lower-case hex.
  static std::string hex(Color colour);
};

}  // namespace kiv
