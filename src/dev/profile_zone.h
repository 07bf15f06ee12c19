#pragma once
// Zone marks for the span recorder. Code all over the client marks where its per-frame work
// begins and switches; the marks land on the recorder in the slot and cost one test of the slot
// when nothing records. Labels are short codes ("J14"), stored and shown as they are.
//
// The slot has one occupant: whoever fills it last (the MicroProfiler, the join tracer) is
// recorded into, and emptying it stops all marking. Main thread only.
#include <memory>
#include <string_view>

namespace kiv {

class ProfRec;

class ProfileZone {
 public:
  // The recorder being marked into, or none.
  static inline std::shared_ptr<ProfRec> slot;

  // On "main thread": open a zone inside whatever is open.
  static void begin(std::string_view code) {
    if (slot) [[unlikely]]
      mark(Op::begin, code);
  }
  // On "main thread": end the innermost zone and open this one at the same depth.
  static void next(std::string_view code) {
    if (slot) [[unlikely]]
      mark(Op::next, code);
  }
  // On "main thread": end the innermost zone.
  static void end() {
    if (slot) [[unlikely]]
      mark(Op::end, {});
  }
  // On "main thread": end every open zone.
  static void close() {
    if (slot) [[unlikely]]
      mark(Op::close, {});
  }
  // On "physics": open or end the script VM's physics call.
  static void physics_begin(std::string_view code) {
    if (slot) [[unlikely]]
      mark(Op::physics_begin, code);
  }
  static void physics_end() {
    if (slot) [[unlikely]]
      mark(Op::physics_end, {});
  }
  // On "network": the handling of one received message of `type` ("J11" and the type).
  static void network_begin(std::string_view type) {
    if (slot) [[unlikely]]
      mark(Op::network_begin, type);
  }
  static void network_end() {
    if (slot) [[unlikely]]
      mark(Op::network_end, {});
  }

 private:
  enum class Op { begin, next, end, close, physics_begin, physics_end, network_begin, network_end };
  static void mark(Op op, std::string_view code);
};

}  // namespace kiv
