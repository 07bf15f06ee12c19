/*
 * Turns names of stored images into shared textures of the render world. The entry points pair a
 * cache key with a loader for `Assets::once`; the loader, `ready`, tries the shelf of finished
 * files first, then fetches the bytes, cooks them in a work job and hangs the result. Textures
 * made plain in a hurry wait in `later`, and `pack_next` packs them one by one under their
 * existing ids. The static state is shared by all loads and is set back by `restart`.
 */
#include "textures.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "assets.h"
#include "packed_shelf.h"
#include "phone.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/pool.h"
#include "platform/render_server.h"
#include "store.h"
#include "texture_asset.h"
#include "texture_packer.h"

namespace kiv {

// -1 until `can_pack` first decides, then 0 or 1.
int Textures::packs = -1;
std::shared_ptr<TexturePacker> Textures::packer;
// File names believed to be on the shelf; a listed file may still fail to read, which `ready`
// handles.
std::set<std::string> Textures::shelf;
bool Textures::listed = false;
std::deque<Textures::Later> Textures::later;
bool Textures::packing = false;
std::function<void(Image&)> Textures::shrink;

namespace {

std::filesystem::path shelf_dir;

RenderServer* render_world() { return Assets::render ? Assets::render : Engine::render(); }

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool all_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// What a worker hands back to the loader.
struct Cooked {
  std::shared_ptr<TextureAsset> texture;
  bool shelved = false;
};

Textures::Make cooking(bool holes) {
  return [holes](std::string_view bytes, bool plain, const TextureCook::Setup& setup) {
    return TextureCook::cook(as_bytes(bytes), holes, plain, setup);
  };
}

// Takes the entry by value so that the coroutine's frame keeps the texture alive across the
// awaits. When the bytes cannot be had or cooked, the plain texture simply stays in use.
Task<void> pack_later(Textures::Later e) {
  // Ends the packing when this task ends, however it ends.
  struct Done {
    ~Done() { Textures::packing = false; }
  } done;
  std::string from = e.store_name;
  std::string bytes = co_await Assets::bytes(std::move(from), 1, true);
  if (bytes.empty() || !e.texture || !e.texture->rs) co_return;
  struct Job {
    std::string bytes;
    Textures::Make make;
    TextureCook::Setup setup;
    std::string shelf_name;
    std::optional<TextureImage> image;
    bool shelved = false;
  };
  auto job = std::make_shared<Job>();
  job->bytes = std::move(bytes);
  job->make = e.make;
  job->setup = Textures::setup();
  job->shelf_name = e.shelf_name;
  // Callables and texts go into co_await as named values: temporaries inside a co_await
  // expression are not reliably destroyed once by every compiler we build with.
  std::function<void()> fn = [job] {
    // Cooked from the source again, this time with plain false, so the setup's packer gets its
    // turn.
    job->image = job->make(job->bytes, false, job->setup);
    if (job->image && !job->shelf_name.empty())
      job->shelved = Textures::put_away(job->shelf_name, *job->image);
  };
  std::string label = "pack";
  co_await Assets::work(std::move(fn), nullptr, nullptr, std::move(label));
  if (!job->image) co_return;
  if (job->shelved) Textures::shelf.insert(job->shelf_name);
  const std::uint64_t start = co_await Assets::turn();
  // The size must be read before the next statement moves the pixel data out.
  Assets::charge(static_cast<std::int64_t>(job->image->bytes()));
  if (e.texture->rs->texture_update(e.texture->id, std::move(job->image->data)))
    e.texture->solid = job->image->solid;
  Assets::took(start);
}

}  // namespace

// ---- Entry points ----

Task<std::shared_ptr<TextureAsset>> Textures::texture(std::string name, bool holes, double d) {
  // The first letter separates the two variants of a name, and `Sweep` reads it to tell which
  // entries may be freed: name "5" gives "h5" with holes and "t5" without.
  std::string key = (holes ? "h" : "t") + name;
  std::string from = source(name, holes);
  return Assets::once<TextureAsset>(
      std::move(key),
      [from = std::move(from), holes](AskPtr t) {
        return ready(from, holes ? "g" : "t", std::move(t), cooking(holes));
      },
      d);
}

Task<std::shared_ptr<TextureAsset>> Textures::texture_over(std::string name, Color colour, double d) {
  std::shared_ptr<TextureAsset> base = co_await texture(name, false, d);
  // A solid texture lets no colour through, so the base serves for every colour and no second
  // entry is made.
  if (!base || base->solid) co_return base;
  const std::string digits = hex(colour);
  std::array<std::uint8_t, 4> c{};
  const float parts[4] = {colour.r, colour.g, colour.b, colour.a};
  for (int i = 0; i < 4; ++i)
    c[i] = static_cast<std::uint8_t>(std::lround(std::clamp(parts[i], 0.0f, 1.0f) * 255));
  Make make = [c](std::string_view bytes, bool, const TextureCook::Setup& setup) {
    return TextureCook::over(as_bytes(bytes), c, setup);
  };
  // The colour is part of the key, so each colour has its own entry: name "5" over (1, 0.5, 0, 1)
  // becomes "t5:ff8000ff".
  std::string key = "t" + name + ":" + digits;
  std::function<Task<std::shared_ptr<TextureAsset>>(AskPtr)> load = [name, digits, make](AskPtr t) {
    return ready("asset/" + name, "o" + digits, std::move(t), make);
  };
  co_return co_await Assets::once<TextureAsset>(std::move(key), std::move(load), d);
}

Task<std::shared_ptr<TextureAsset>> Textures::material(std::string name, double d) {
  // Keys beginning with "w" are not among the kinds `Sweep` frees.
  std::string key = "wmaterial_" + name;
  return Assets::once<TextureAsset>(
      std::move(key),
      [name](AskPtr t) { return ready("material/" + name, "t", std::move(t), cooking(false)); }, d);
}

// Has no cache key and no shelf name, so each call that succeeds makes a new texture. The answer
// is null when the bytes do not cook or nothing could be hung.
Task<std::shared_ptr<TextureAsset>> Textures::picture(std::string bytes, bool holes, AskPtr ticket) {
  struct Job {
    std::string bytes;
    bool holes = false;
    TextureCook::Setup setup;
    std::shared_ptr<TextureAsset> texture;
  };
  auto job = std::make_shared<Job>();
  job->bytes = std::move(bytes);
  job->holes = holes;
  job->setup = setup();
  std::function<void()> fn = [job] {
    auto image = TextureCook::cook(as_bytes(job->bytes), job->holes, false, job->setup);
    if (image) job->texture = hang(std::move(*image));
  };
  std::string label = "picture";
  co_await Assets::work(std::move(fn), std::move(ticket), nullptr, std::move(label));
  co_return job->texture;
}

bool Textures::can_pack() {
  if (packs < 0) {
    const char* plain = std::getenv("KIV_PLAIN");
    RenderServer* rs = render_world();
    // Settled as no before the checks, so a failed one is not tried again until `restart`. An
    // empty KIV_PLAIN counts as unset.
    packs = 0;
    if ((!plain || !*plain) && rs && rs->supports(TextureFormat::bc7)) {
      packer = TexturePacker::make();
      packs = packer ? 1 : 0;
    }
  }
  return packs == 1;
}

// ---- Steps ----

TextureCook::Setup Textures::setup() {
  TextureCook::Setup s;
  if (can_pack()) s.packer = packer;
  s.phone = Phone::here();
  s.shrink = shrink;
  return s;
}

// Off phones, "t123" means "asset/123" when the store lists that file and either holes are wanted
// or its size is within WHOLE_MOST. Otherwise, and on phones, it stays "asset/t123".
std::string Textures::source(std::string_view name, bool holes) {
  if (!Phone::here() && name.size() > 1 && name[0] == 't' && all_digits(name.substr(1))) {
    const std::string whole = "asset/" + std::string(name.substr(1));
    if (const auto* e = Store::list.find(whole); e && (holes || e->size <= WHOLE_MOST)) return whole;
  }
  return "asset/" + std::string(name);
}

std::filesystem::path Textures::dir() {
  if (shelf_dir.empty()) shelf_dir = Files::user_dir() / PackedShelf::SHELF;
  return shelf_dir;
}

// The shelf file name for a source, or empty when the result is not to be shelved: packing is off,
// or the source does not have exactly one valid id. The first call also lists the directory, even
// when packing is off.
std::string Textures::place_of(const std::string& store_name, std::string_view kind) {
  if (!listed) {
    listed = true;
    const std::filesystem::path d = dir();
    Files::make_dirs(d);
    for (const auto& p : Files::list(d)) shelf.insert(p.filename().string());
    // The path is a parameter, not a capture, because a coroutine copies its parameters into its
    // frame, while captures would die with this temporary lambda.
    spawn([](std::filesystem::path d) -> Task<void> {
      std::function<void()> tidy = [d] { PackedShelf::upkeep(d); };
      co_await Pool::result(std::move(tidy));
    }(d));
  }
  if (!can_pack()) return "";
  const auto ids = Store::hashes(store_name);
  if (ids.size() != 1 || !FileList::is_id(ids.front())) return "";
  return PackedShelf::name(ids.front(), kind, Phone::here());
}

// Runs inside work jobs and therefore leaves the `shelf` set alone; the awaiting task adds the
// name afterwards.
bool Textures::put_away(const std::string& shelf_name, const TextureImage& image) {
  const std::string bytes = PackedShelf::encode(image);
  if (bytes.empty()) return false;
  return Store::write(dir() / shelf_name, bytes);
}

std::optional<TextureImage> Textures::take_down(const std::string& shelf_name) {
  auto bytes = Files::read(dir() / shelf_name);
  if (!bytes) return std::nullopt;
  auto image = PackedShelf::decode(*bytes);
  if (!image) log::warning("texture shelf file unreadable: " + shelf_name);
  return image;
}

std::shared_ptr<TextureAsset> Textures::hang(TextureImage image) {
  RenderServer* rs = render_world();
  if (!rs) return nullptr;
  // Counted before `texture_create` takes the data away.
  Assets::pay(static_cast<std::int64_t>(image.bytes()));
  const TextureId id = rs->texture_create(std::move(image.data));
  if (id == TextureId::none) return nullptr;
  auto t = std::make_shared<TextureAsset>(rs, id);
  t->solid = image.solid;
  t->mid = image.mid;
  return t;
}

Task<std::shared_ptr<TextureAsset>> Textures::ready(std::string store_name, std::string kind, AskPtr ticket,
                                                    Make make) {
  // Remembered so that a load that outlives its session does not queue packing in the next one.
  const int game = Assets::session;
  can_pack();
  const std::string f = place_of(store_name, kind);

  if (!f.empty() && shelf.contains(f)) {
    auto got = std::make_shared<std::shared_ptr<TextureAsset>>();
    std::function<void()> fn = [f, got] {
      if (auto image = take_down(f)) *got = hang(std::move(*image));
    };
    std::string label = "shelf";
    co_await Assets::work(std::move(fn), ticket, nullptr, std::move(label));
    if (*got) co_return *got;
    // The file was unreadable or could not be hung, so its name is forgotten and the load goes on
    // from the source, which may write the file anew.
    shelf.erase(f);
  }

  std::string name_copy = store_name;
  std::string bytes = co_await Assets::bytes(std::move(name_copy), 1, true, ticket);
  if (bytes.empty()) co_return nullptr;
  // Skips packing only for a near texture in a hurry. A non-empty `f` also means packing is
  // possible, so there is something to make up for later.
  const bool plain = Assets::hurry && !f.empty() && ticket && ticket->far() < NEAR_PLAIN;

  auto job = std::make_shared<Cooked>();
  // Taken here rather than in the job, since `setup` may fill the shared packing state.
  auto setup_now = std::make_shared<TextureCook::Setup>(setup());
  auto held = std::make_shared<std::string>(std::move(bytes));
  std::function<void()> fn = [job, held, setup_now, make, plain, f] {
    auto image = make(*held, plain, *setup_now);
    if (!image) return;
    // Shelving comes before `hang`, which consumes the image. A plain image is not shelved;
    // `pack_later` stores its packed successor.
    if (!f.empty() && !plain) job->shelved = put_away(f, *image);
    job->texture = hang(std::move(*image));
  };
  std::string label = "texture";
  co_await Assets::work(std::move(fn), ticket, nullptr, std::move(label));
  if (!job->texture) co_return nullptr;

  if (plain) {
    if (Assets::session == game) later.push_back({f, store_name, make, job->texture});
  } else if (job->shelved) {
    shelf.insert(f);
  }
  co_return job->texture;
}

void Textures::pack_next() {
  if (later.empty() || packing) return;
  // Set before the spawn, so a second call starts nothing until the `Done` guard in `pack_later`
  // clears it.
  packing = true;
  Later e = std::move(later.front());
  later.pop_front();
  spawn(pack_later(std::move(e)));
}

void Textures::restart() {
  // Makes the next `can_pack` look at the environment and the renderer again. Jobs already running
  // keep the packer through the shared pointer in their setup.
  packs = -1;
  packer.reset();
  shelf.clear();
  listed = false;
  later.clear();
  packing = false;
  shelf_dir.clear();
}

std::string Textures::hex(Color colour) {
  const float parts[4] = {colour.r, colour.g, colour.b, colour.a};
  // Eight digits and the final terminator. Each write ends with a terminator that the next one
  // overwrites, and the clamp holds each part to two digits: 0.5 gives 128, "80".
  char out[9];
  for (int i = 0; i < 4; ++i) {
    const long v = std::lround(std::clamp(parts[i], 0.0f, 1.0f) * 255);
    std::snprintf(out + 2 * i, 3, "%02x", static_cast<unsigned>(v));
  }
  return std::string(out, 8);
}

}  // namespace kiv
