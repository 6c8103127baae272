#pragma once

#include <chrono>

// Convention for durations: every service that waits or repeats declares one nested
// `struct Timings` whose member defaults are the product's values, takes it in its
// constructor (or a setTimings() for singletons) and reads its durations only from there.
// Tests pass shortened ones; one test per service pins the defaults.
//
//   struct Timings {
//       Millis requestTimeout{8000};
//       Millis retryDelay{2000};
//   };
using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;
