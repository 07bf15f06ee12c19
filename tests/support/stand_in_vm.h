#pragma once
// A scripted stand-in for the native script VM, for tests and benchmarks of the host: it runs no
// scripts. It records every call, answers flushes from a queue, and on cue raises acts and log
// lines through the host callback, reports errors and memory figures. `Installed` puts its
// class in place for the duration of a test and takes it away again.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "native/kiv_vm.h"

namespace kiv {

class StandInVm : public KivVm {
 public:
  using json = nlohmann::json;

  explicit StandInVm(std::uint32_t can = 0) : KivVm(can) {}

  // The last stand-in made by the installed class.
  static StandInVm*& last() {
    static StandInVm* vm = nullptr;
    return vm;
  }

  // Every call, as [name, args...]; `names` only the names. Off for benchmarks.
  bool recording = true;
  std::vector<json> calls;
  std::vector<std::string> names;

  // Cues: the boot's answer (false leaves `boot_error` as the mistake), the flush records to
  // answer (an empty map when none is queued), errors reported after calls, the memory in use.
  bool boot_answer = true;
  std::string boot_error = "the runtime did not start";
  std::deque<json> flushes;
  std::deque<json> bin_flushes;
  std::deque<std::string> errors;
  std::int64_t bytes = 0;
  // Runs during every call, with the call's name and args: raise acts and logs from here.
  std::function<void(StandInVm&, const std::string&, const json&)> during;
  // Answers of `run` by call name, first queued first (null once a name's queue is empty); the
  // names of the files lent at the moment (name -> size).
  std::map<std::string, std::deque<json>> answers;
  std::map<std::string, std::size_t> lent;
  // Answers the inspection commands ("look_...") that `answers` does not (a `StandInLook`'s
  // `run`, say); without it they answer only from `answers`.
  std::function<json(std::string_view, const json&)> look;
  // Answers the profiler commands (`prof`); without it they answer nothing.
  std::function<json(std::string_view)> profiler;
  json prof(std::string_view command) override {
    note("prof", json::array({command}));
    return profiler ? profiler(command) : json();
  }
  // Answers of `peek_bin` (null: not an array, a decode failure).
  json peeked = json::array();

  // Raise a host callback as the VM would during a call.
  json raise(std::string_view what, json args) { return outside_ ? outside_(what, args) : json(); }
  json act(std::string_view name, json args = json::array()) {
    json a = json::array({name});
    for (auto& v : args) a.push_back(v);
    return raise("act", a);
  }

  bool boot(std::string_view side, long long uid, const json& options, const json& texts, Outside outside,
            std::string_view extra) override {
    outside_ = std::move(outside);
    note("boot", json::array({side, uid, options, texts.is_object() ? texts.size() : 0, extra}));
    if (!boot_answer) mistake_ = boot_error;
    return boot_answer;
  }
  std::string mistake() override {
    if (mistake_.empty() && !errors.empty()) {
      mistake_ = errors.front();
      errors.pop_front();
    }
    return std::exchange(mistake_, std::string());
  }
  void limits(int a, int b, std::int64_t mb) override { note("limits", json::array({a, b, mb})); }
  void typed(int n) override { note("typed", json::array({n})); }
  void thrift(int n) override { note("thrift", json::array({n})); }
  json run(std::string_view name, const json& args) override {
    note(name, args);
    auto it = answers.find(std::string(name));
    if ((it == answers.end() || it->second.empty()) && look && name.substr(0, 5) == "look_")
      return look(name, args);
    if (it == answers.end() || it->second.empty()) return nullptr;
    json r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
  json run_json(std::string_view call, std::string_view text) override {
    note("run_json", json::array({call, text}));
    return nullptr;
  }
  void file(std::string_view name, std::span<const std::uint8_t> b) override {
    note("file", json::array({name, b.size()}));
    if (b.empty())
      lent.erase(std::string(name));
    else
      lent[std::string(name)] = b.size();
  }
  void trim() override { ++trims; }
  int trims = 0;
  // Physics: every call is recorded; `stepped` answers the steps, `owned` is the states text,
  // `hits` the answer of every ray.
  std::deque<json> stepped;
  std::string owned = "[]";
  json hits = nullptr;
  void physics(const json& ids) override { note("physics", json::array({ids})); }
  void hide(int row) override { note("hide", json::array({row})); }
  void map(const std::vector<std::vector<std::uint8_t>>& sections) override {
    json sizes = json::array();
    for (auto& s : sections) sizes.push_back(s.size());
    note("map", json::array({sizes}));
  }
  void hulls(std::span<const std::uint8_t> b) override { note("hulls", json::array({b.size()})); }
  void hull(std::string_view name, const json& data) override { note("hull", json::array({name, data})); }
  void place(std::span<const std::uint8_t> b) override { note("place", json::array({b.size()})); }
  void hear(double ts, const json& rows) override { note("hear", json::array({ts, rows})); }
  json simulate(double dt, double time) override {
    note("simulate", json::array({dt, time}));
    return next(stepped);
  }
  std::string states() override { return owned; }
  json ray(const json& query) override {
    note("ray", json::array({query}));
    return hits;
  }
  json run_bin(std::string_view call, std::span<const std::uint8_t> b, int offset) override {
    note("run_bin", json::array({call, b.size(), offset}));
    return nullptr;
  }
  json flush() override {
    note("flush", json::array());
    return next(flushes);
  }
  json flush_bin() override {
    note("flush_bin", json::array());
    return next(bin_flushes);
  }
  std::int64_t memory() override { return bytes; }
  void tidy(double ms, double from) override { note("tidy", json::array({ms, from})); }
  void close() override { note("close", json::array()); }
  json peek_bin(std::span<const std::uint8_t> frame, int offset, bool mapped) override {
    note("peek_bin", json::array({frame.size(), offset, mapped}));
    if (!peeked.is_array()) mistake_ = "bad body";
    return peeked;
  }
  std::string wire_names(std::string_view classes) override {
    return "names:" + std::to_string(classes.size());
  }

  // Calls of one name, each as its args.
  std::vector<json> of(std::string_view name) const {
    std::vector<json> out;
    for (auto& c : calls)
      if (c[0] == name) out.push_back(json(c.begin() + 1, c.end()));
    return out;
  }

 private:
  void note(std::string_view name, const json& args) {
    if (recording) {
      json c = json::array({name});
      for (auto& a : args) c.push_back(a);
      calls.push_back(std::move(c));
      names.emplace_back(name);
    }
    if (during) during(*this, std::string(name), args);
  }
  static json next(std::deque<json>& q) {
    if (q.empty()) return json::object();
    json r = std::move(q.front());
    q.pop_front();
    return r;
  }

  Outside outside_;
  std::string mistake_;
};

// Installs the stand-in's class for one scope; each VM made is configured by `setup`.
class InstalledStandIn {
 public:
  explicit InstalledStandIn(std::uint32_t can = KivVm::TIDY, std::function<void(StandInVm&)> setup = {}) {
    KivVm::install({can, [can, setup] {
                      auto vm = std::make_unique<StandInVm>(can);
                      if (setup) setup(*vm);
                      StandInVm::last() = vm.get();
                      return std::unique_ptr<KivVm>(std::move(vm));
                    }});
  }
  ~InstalledStandIn() {
    KivVm::install({});
    StandInVm::last() = nullptr;
  }
  InstalledStandIn(const InstalledStandIn&) = delete;
  InstalledStandIn& operator=(const InstalledStandIn&) = delete;
};

}  // namespace kiv
