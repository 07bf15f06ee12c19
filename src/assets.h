#pragma once
// The content layer: turns downloaded content into ready engine objects and keeps them.
//
// One class-wide cache, reached by name from every subsystem. Loads are single-flight by key
// (`once`) and ordered by distance tickets (`Ask`), nearest first, with distances read live.
// Decoding runs on a small crew of worker loops (`work`); work that must create engine objects
// on the main thread waits for a turn of the per-frame budget (`turn`, then `took`); workers pay
// for their GPU uploads out of a per-frame allowance (`pay`). Every getter answers null or empty
// on failure and never raises; a failed load is not cached, so the caller may simply ask again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ask.h"
#include "platform/color.h"
#include "platform/math.h"
#include "platform/task.h"

namespace kiv {

class Node;
class RenderServer;
class SceneTree;
struct AssetMesh;
struct TextureAsset;
struct Animation;
struct Sound;

class Assets {
 public:
  static constexpr double FAR = Ask::FAR;
  static constexpr double HERE = Ask::HERE;
  static constexpr std::int64_t MIB = std::int64_t{1} << 20;

  // A cached value, type-erased: a resource (mesh, texture, sound) the sweep may free once
  // nothing but the cache holds it, or a plain record (dictionaries) it never frees.
  struct Held {
    std::shared_ptr<void> p;
    const std::type_info* type = nullptr;
    bool resource = false;
    bool blank = true;  // null, or an empty dictionary: a failed load
  };

  // ---- Class state (main thread unless marked) ----
  static SceneTree* tree;         // drives the per-frame pump
  static std::atomic<bool> shut;  // the client is leaving: node-bound work is skipped (any thread)
  static bool hurry;              // the loading phase, with larger budgets
  // The loading screen has ended: the playing budgets apply from the next frame (idle packing
  // may run again). Logs the change once per loading phase.
  static void playing();
  static std::string host;        // the game server's base address for downloads
  static int ok;                  // store reads that gave bytes
  static int failed;              // store reads that gave none
  // The program is stopping: set by the content store so that workers stop waiting for upload
  // credit. Read from worker threads.
  static std::atomic<bool> leaving;
  static int session;  // counts `leave` calls, so work begun before a leave can tell

  static std::map<std::string, Held> loaded;     // key → value: the cache itself
  static std::map<std::string, AskPtr> waiting;  // key → ticket of each load in flight
  static std::set<std::string> lost;             // keys whose last load failed
  static std::set<std::string> flat;             // keys the sweep never frees
  static std::set<std::string> idle;             // keys the last sweep pass found idle

  static Vec3 eye;     // where distances are measured from
  static Vec3 ahead_;  // the camera's forward direction; zero while the map is built
  // Called with true at the start of each pump and false at its end (profilers).
  static std::function<void(bool)> timer;
  // Processors the crew is sized for; 0 asks the machine. A seam for tests.
  static int processors;
  // The render world decoders create their objects in; null uses the engine's.
  static RenderServer* render;

  // ---- The cache ----
  // The cached value of key, loading it with make(ticket) → Task<std::shared_ptr<T>> when
  // absent; one load per key at a time, shared by every caller. Null when the load failed.
  template <class T, class Make>
  static Task<std::shared_ptr<T>> once(std::string key, Make make, double d = FAR) {
    std::function<Task<Held>(AskPtr)> erased = [make = std::move(make)](AskPtr t) {
      return hold<T>(make, std::move(t));
    };
    Held h = co_await load(std::move(key), std::move(erased), d);
    if (!h.p || !h.type || *h.type != typeid(T)) co_return nullptr;
    co_return std::static_pointer_cast<T>(h.p);
  }
  // The type-erased core of `once`.
  static Task<Held> load(std::string key, std::function<Task<Held>(AskPtr)> make, double d);

  // An item of the static map as the prefetch sees it: its shape (a mesh's is "m" + asset name)
  // and distance; `ahead` gives it the ticket the map lowers as the viewer moves.
  struct AheadItem {
    std::string shape;
    double d = FAR;
    AskPtr ticket;
  };
  // Asks the store, at level 2 and without waiting, for the meshes of the items not cached yet.
  static void ahead(std::vector<AheadItem>& items);

  // Loads in flight whose ticket distance is at most d.
  static int left(double d);
  // The distance of a point from `eye`, doubled for points far behind the view.
  static double from(Vec3 point);

  // ---- Scheduling ----
  // Runs fn on a worker, nearest ticket first, and resumes on the main thread once it has run.
  // A job bound to a node is dropped when that node is gone or `shut` is set when it is picked;
  // its caller then never resumes (it belongs to a node being freed). `name` keys `spent`.
  static Task<void> work(std::function<void()> fn, AskPtr ticket = {}, const Node* bound = nullptr,
                         std::string name = "job");
  // Waits until this frame's main-thread budget admits the caller; answers the start time in
  // microseconds. The caller does its work and then calls took(start).
  static Task<std::uint64_t> turn(AskPtr ticket = {});
  static void took(std::uint64_t start);
  static std::int64_t room();  // microseconds of main-thread budget in this frame
  static int crew();           // worker loops allowed
  static int crew(int processors, bool loading);
  static std::int64_t allowance();  // bytes of GPU upload per frame
  // Any thread: called by a worker before it uploads n bytes; waits for credit in this frame.
  static void pay(std::int64_t n);
  // Main thread: charges n bytes to this frame's upload credit without waiting.
  static void charge(std::int64_t n);
  static std::int64_t credit();  // bytes still free to upload in this frame (may be below 0)
  static std::int64_t sent();    // bytes paid in this frame
  static std::int64_t used();    // microseconds charged in this frame
  // Name of a worker callable → [runs, microseconds].
  static std::map<std::string, std::pair<std::int64_t, std::int64_t>> spent();
  // The per-frame step: refills the budgets, joins finished worker loops, resumes the callers of
  // finished jobs and hands out turns nearest first. Connected to the tree's frame on first use.
  static void pump();

  // ---- Quiet stop and a new game ----
  // Sets `shut` and answers, frame by frame, once no running worker job is bound to a node.
  static Task<void> still();
  // Resets the cache for a new game. A non-empty trim (the script VM's native release) runs
  // once on the engine's worker pool after the next scene change.
  static void leave(std::function<void()> trim = {});

  // ---- Fetch entry points: empty bytes mean failure ----
  // The store's bytes for a store name; counts `ok` or `failed`.
  static Task<std::string> bytes(std::string name, int level = 1, bool keep = true, AskPtr ticket = {});
  // "asset/" + name at level 1; thumbnails ("thumb/…") are never kept on disk.
  static Task<std::string> raw(std::string name, AskPtr ticket = {});
  // A server path ("/data/world.json"): its bytes, level 0 for the map, hulls and car list.
  static Task<std::string> file(std::string path);
  // The store name and level `file` asks for a path.
  static std::pair<std::string, int> file_name(std::string_view path);
  // Adopts the server's file list of that version at `host` and asks at once, most urgently,
  // for the map head, the map rows, the car list and the hulls; false when the list fails.
  static Task<bool> open(std::string version);
  // "kivassetid://" + 1 to 20 digits, the first not 0 → "p" + digits; anything else → "".
  static std::string project_id(std::string_view link);
  // ---- Decoders: null on failure, cached under their keys ----
  // The mesh asset's render-world mesh, with levels of detail where it needs them (forest: drawn
  // many times, at world_tall high). Key "m" + name.
  static Task<std::shared_ptr<AssetMesh>> mesh(std::string name, bool forest = false, double d = FAR,
                                               double world_tall = 0.0);
  // A texture (key "t" + name, or "h" + name with cut-out holes), from the shelf when it is
  // there, else cooked from its source.
  static Task<std::shared_ptr<TextureAsset>> texture(std::string name, bool holes = false, double d = FAR);
  // The texture flattened over an opaque colour; a texture without alpha is answered itself.
  static Task<std::shared_ptr<TextureAsset>> texture_over(std::string name, Color colour, double d = FAR);
  // A material texture from "material/" + name. Key "wmaterial_" + name.
  static Task<std::shared_ptr<TextureAsset>> material(std::string name, double d = FAR);
  // Bytes decoded into a texture on a worker, without the shelf (photos and thumbnails).
  static Task<std::shared_ptr<TextureAsset>> picture(std::string bytes, bool holes = false,
                                                     AskPtr ticket = {});
  // Whether textures are packed in this run (decided at the first texture).
  static bool can_pack();
  // A sound asset of any format (Ogg Vorbis, WAV, MP3), decoded on a worker. Key "a" + name, with
  // "loop" appended when looping; a WAV file's looping is its own.
  static Task<std::shared_ptr<Sound>> audio(std::string name, bool loop = false);
  // A built-in sound, always MP3 ("rbx/sounds/" + name + ".mp3"). Key "s" + name: the first
  // request decides the looping for every later one.
  static Task<std::shared_ptr<Sound>> sound(std::string name, bool loop = false);
  // The animation record "anim/" + id, its poses turned into transforms. Key "k" + id.
  static Task<std::shared_ptr<Animation>> animation(std::string id);
  // A player's photo from "photo/" + user id at level 2, decoded with `picture`. Key "p" + id.
  static Task<std::shared_ptr<TextureAsset>> photo(std::string id);

  // The store name a cache key's content came from, for the damage check.
  static std::string source_of(std::string_view key);

 private:
  template <class T, class Make>
  static Task<Held> hold(Make make, AskPtr ticket) {
    std::shared_ptr<T> v = co_await make(std::move(ticket));
    Held h;
    h.type = &typeid(T);
    h.resource = !std::is_same_v<T, nlohmann::json>;
    if constexpr (std::is_same_v<T, nlohmann::json>)
      h.blank = !v || v->is_null() || (v->is_object() && v->empty());
    else
      h.blank = !v;
    h.p = std::move(v);
    co_return h;
  }
  static void connect_pump();
};

}  // namespace kiv
