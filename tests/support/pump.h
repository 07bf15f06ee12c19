#pragma once
// Drives the main loop's queue in tests that have no scene tree.
#include <chrono>
#include <functional>

namespace kiv {

// Runs queued main-thread work until `done` answers true or the time-out passes; answers `done`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace kiv
