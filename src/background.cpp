#include "background.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace {

// More threads than this gain little on the document sizes a site sends: the work is mostly memory bound.
constexpr int kMaxWorkers = 8;

struct Spread
{
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<int> next{0};
    int units = 0;
    int joined = 1; // the calling thread is worker 0
    int active = 0;
    bool open = true;
    const std::function<void(int, int)> *work = nullptr;

    void loop(int worker)
    {
        for (int unit = next++; unit < units; unit = next++)
            (*work)(worker, unit);
    }
};

} // namespace

namespace background {

void start(std::function<void()> task)
{
    QThreadPool::globalInstance()->start(std::move(task));
}

int workersFor(int units)
{
    return std::max(1, std::min({units, kMaxWorkers, QThread::idealThreadCount()}));
}

void spread(int units, const std::function<void(int worker, int unit)> &work)
{
    const int workers = workersFor(units);
    auto state = std::make_shared<Spread>();
    state->units = units;
    state->work = &work;
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        for (int i = 1; i < workers; ++i) {
            start([state] {
                int worker = 0;
                {
                    // A helper that starts after the caller is done must not touch the caller's work.
                    const std::lock_guard<std::mutex> lock(state->mutex);
                    if (!state->open)
                        return;
                    worker = state->joined++;
                    ++state->active;
                }
                state->loop(worker);
                const std::lock_guard<std::mutex> lock(state->mutex);
                if (--state->active == 0)
                    state->finished.notify_all();
            });
        }
    }
    state->loop(0);
    std::unique_lock<std::mutex> lock(state->mutex);
    state->open = false;
    state->finished.wait(lock, [&] { return state->active == 0; });
}

} // namespace background
