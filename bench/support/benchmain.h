#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace benchsupport {

// A figure of this process from /proc/self/status ("VmRSS:", "VmHWM:"), in bytes; -1 when unknown.
qint64 statusField(const char *name);
// Starts the peak resident figure (VmHWM) afresh.
void resetPeakRss();
double median(std::vector<double> values);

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

// A figure for a summary of ratios: `known` when this run has measured it,
// else `rounds` calls of `round` (each giving milliseconds) put together by
// `combine`, so a summary run alone compares the same figures as a full run.
template <typename Round, typename Combine>
double measuredFigure(std::optional<double> &known, int rounds, Round round, Combine combine)
{
    if (!known) {
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i)
            times.push_back(round());
        known = combine(times);
    }
    return *known;
}

} // namespace benchsupport
