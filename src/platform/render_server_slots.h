#pragma once
// Instance records by dense handle. A handle names a slot of an array and the generation the
// slot was in when the handle was made: finding a record is an index and a compare, not a hash
// look-up, and a handle kept after its instance was freed never reaches whatever took the slot
// since (the slot's generation has moved on). A slot whose generation would wrap is retired and
// never handed out again, so no generation comes back while an old handle may still be held.
//
// Handle layout: the slot (plus one) in the low 24 bits, the generation (0 … 255) in the high 8.
// A slot's first record has generation 0, so handles start at 1 and count up as instances are
// made; 0 stays "none".
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/render_backend.h"

namespace kiv {

class InstanceSlotTable {
 public:
  static constexpr std::uint32_t SLOT_BITS = 24;
  static constexpr std::uint32_t MAX_SLOTS = (1u << SLOT_BITS) - 1;
  static constexpr std::uint32_t LAST_GENERATION = 255;

  // The slot a handle names, whether or not it is live; MAX_SLOTS for none.
  static std::uint32_t slot_of(InstanceId id) {
    const auto v = static_cast<std::uint32_t>(id);
    const std::uint32_t s = v & MAX_SLOTS;
    return s == 0 ? MAX_SLOTS : s - 1;
  }

  // The live record the handle names, or null (none, freed, reused slot, never made).
  InstanceRecord* find(InstanceId id) const {
    const auto v = static_cast<std::uint32_t>(id);
    const std::uint32_t s = (v & MAX_SLOTS) - 1;  // wraps to a huge index for slot bits 0
    if (s >= slots_.size()) return nullptr;
    const Slot& slot = slots_[s];
    return slot.generation == (v >> SLOT_BITS) ? slot.rec.get() : nullptr;
  }

  // A new record with its id set; null when every slot is taken or retired.
  InstanceRecord* make() {
    std::uint32_t s;
    if (!free_.empty()) {
      s = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= MAX_SLOTS) return nullptr;
      s = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& slot = slots_[s];
    slot.rec = std::make_unique<InstanceRecord>();
    slot.rec->id = InstanceId{slot.generation << SLOT_BITS | (s + 1)};
    ++live_;
    return slot.rec.get();
  }

  // Frees the record the handle names; false when it names none. The record is destroyed and
  // its slot either waits for reuse or, at its last generation, is retired.
  bool free(InstanceId id) {
    if (!find(id)) return false;
    const std::uint32_t s = slot_of(id);
    Slot& slot = slots_[s];
    slot.rec.reset();
    --live_;
    if (slot.generation < LAST_GENERATION) {
      ++slot.generation;
      free_.push_back(s);
    }
    return true;
  }

  std::size_t size() const { return live_; }

  // Calls fn(record) for every live record, in slot order.
  template <class Fn>
  void each(Fn&& fn) const {
    for (const Slot& slot : slots_)
      if (slot.rec) fn(*slot.rec);
  }

  // Frees every record for which pred(record) holds.
  template <class Pred>
  void free_if(Pred&& pred) {
    for (Slot& slot : slots_)
      if (slot.rec && pred(*slot.rec)) free(slot.rec->id);
  }

 private:
  struct Slot {
    std::unique_ptr<InstanceRecord> rec;
    std::uint32_t generation = 0;  // of the record in it, or of the next one
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;  // slots to reuse, the latest freed last
  std::size_t live_ = 0;
};

}  // namespace kiv
