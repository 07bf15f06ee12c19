/*
 * Charges pixels through a compare-and-swap loop that tests the remainder again after every lost
 * race.
 */
#include "pixel_budget.h"

namespace kiv {

bool PixelBudget::spend(std::int64_t pixels) {
  if (pixels < 0) return false;
  std::int64_t was = left_.load();
  do {
    if (was < pixels) return false;
  } while (!left_.compare_exchange_weak(was, was - pixels));
  return true;
}

}  // namespace kiv
