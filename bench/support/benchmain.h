#pragma once

#include <functional>

namespace benchsupport {

// What runs around the benchmarks, with the application object alive: the
// set-up before the first, the tear-down after the last (while the widgets can
// still go before the application object).
struct Hooks
{
    std::function<void()> setUp;
    std::function<void()> tearDown;
};

// The main() of every benchmark program: the offscreen platform unless one
// was chosen, a configuration directory of its own (never the user's
// settings), the application object with the program's identity, and the
// benchmark runner with its command-line options.
int runBenchmarks(int argc, char **argv, const Hooks &hooks = {});

} // namespace benchsupport
