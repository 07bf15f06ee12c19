#pragma once
// The native script VM: the place scripts' VM with its physics, GUI layout and wire codec. Its
// inner working lives in the native library, outside this program; the client only hosts it
// through this interface. Two kinds of object stand behind it: the library's own VM (mode
// "core"), and the host's proxy for a VM at the other end of the game socket (`GameVm::Far`).
//
// The class exists only once a library has installed its maker (`install`): the library loader
// of the script host does that, and tests install a scripted stand-in. This build carries no
// script runtime of its own, so until something is installed `available` is false and
// `absent_reason` says why.
//
// Every call comes from the main thread, except `trim`. The optional calls (see `Can`) answer
// "nothing" in this base class: callers test `can` (or the class-wide `has`) before they use
// them. Values cross as JSON; byte blocks as spans, or as JSON binary values inside records.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class KivVm {
 public:
  using json = nlohmann::json;
  // The host callback: (what, args) for "log", "act" and "query"; it answers null except for
  // queries.
  using Outside = std::function<json(std::string_view what, const json& args)>;

  // The optional calls a VM may offer; `physics` present means the VM has physics.
  enum Can : std::uint32_t {
    TYPED = 1u << 0,
    THRIFT = 1u << 1,
    TIDY = 1u << 2,
    TRIM = 1u << 3,
    PHYSICS = 1u << 4,
    RAY = 1u << 5,
    RUN_BIN = 1u << 6,
    FLUSH_BIN = 1u << 7,
    PEEK_BIN = 1u << 8,
    SQUEEZE = 1u << 9,
    GC = 1u << 10,
  };
  // The flag of a call's name ("tidy", "run_bin", ...); 0 for a name that is not optional.
  static std::uint32_t flag_of(std::string_view method);

  // What a library installs: the calls its VM offers, and how to make one.
  struct Class {
    std::uint32_t can = 0;
    std::function<std::unique_ptr<KivVm>()> make;
  };
  // Installs (or, with an empty maker, removes) the VM class.
  static void install(Class c);
  // The class exists.
  static bool available();
  // Why there is no class: no script runtime is built into this program.
  static std::string absent_reason();
  // Whether the installed class offers an optional call by name; false without a class.
  static bool has(std::string_view method);
  // A new VM of the installed class, or null without one.
  static std::unique_ptr<KivVm> make();

  virtual ~KivVm();

  // Whether this VM offers an optional call.
  virtual bool can(Can call) const { return (can_ & call) != 0; }

  // Once. False leaves the reason in `mistake`.
  virtual bool boot(std::string_view side, long long uid, const json& options, const json& texts,
                    Outside outside, std::string_view extra) = 0;
  // The error raised since the last read; empty when none. Reading clears it.
  virtual std::string mistake() = 0;
  // Right after boot, in this order: the memory limit in MB, then the two tuning numbers.
  virtual void limits(int, int, std::int64_t mb) { (void)mb; }
  virtual void typed(int n) { (void)n; }
  virtual void thrift(int n) { (void)n; }

  // One entry: news items, "input", "render"/"step"/"after" with dt, "piece", "unpiece",
  // "sinks". `args` is the array of the call's arguments.
  virtual json run(std::string_view name, const json& args) = 0;
  // A wire body (offset 2 skips a frame's head, 0 for snapshots) or a JSON body for a call.
  virtual json run_bin(std::string_view call, std::span<const std::uint8_t> bytes, int offset);
  virtual json run_json(std::string_view call, std::string_view text);
  // The frame's flush record; with the binary uplink the remote events are wire frames.
  virtual json flush() = 0;
  virtual json flush_bin();
  // Lends bytes under a name; empty bytes take them back.
  virtual void file(std::string_view name, std::span<const std::uint8_t> bytes);
  // Bytes in use: 64 bits, since limits pass 2 GiB.
  virtual std::int64_t memory() = 0;
  // A collection step within `ms`; `from` belongs to the VM.
  virtual void tidy(double ms, double from);
  // Gives memory back; the one call made on a worker.
  virtual void trim();
  virtual void close() = 0;
  // A static map row leaves the VM's physics.
  virtual void hide(int row);

  // Physics.
  virtual void physics(const json& ids);
  // The map's physics sections in the order F, I, st, sh, sv, lp, li, lc, pool.
  virtual void map(const std::vector<std::vector<std::uint8_t>>& sections);
  virtual void hulls(std::span<const std::uint8_t> bytes);
  virtual void hull(std::string_view name, const json& data);
  virtual void place(std::span<const std::uint8_t> bytes);
  virtual void hear(double ts, const json& rows);
  virtual json simulate(double dt, double time);
  virtual std::string states();
  virtual json ray(const json& query);
  virtual int count();

  // The wire: replication ops of a frame (anything but an array on failure) and the class-name
  // text the hello offers.
  virtual json peek_bin(std::span<const std::uint8_t> frame, int offset, bool mapped);
  virtual std::string wire_names(std::string_view classes);
  virtual json squeeze(const json& what);
  // Developer calls.
  virtual void gc();
  virtual json prof(std::string_view command);

 protected:
  explicit KivVm(std::uint32_t can = 0) : can_(can) {}

 private:
  std::uint32_t can_;
};

}  // namespace kiv
