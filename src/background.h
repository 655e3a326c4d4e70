#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// The one way the model code runs work off the GUI thread: tasks on the application's global thread pool.
// A refresh is one task (run), which may spread its work over more pool threads (spread); freeing
// replaced rows and trimming the heap are pool tasks too. One pool bounds the threads however many
// refreshes overlap, reuses them instead of starting threads at every poll, and is waited for by
// QCoreApplication when the program ends. The poller keeps its own QThread: it blocks in network calls
// and sleeps between polls, which would hold a pool thread for good.
//
// Every hand-over between threads goes through a std::mutex of the caller's own, so that the thread
// sanitizer, which cannot see inside the toolkit's libraries, sees each of them.
namespace background {

// Runs `task` on a pool thread. The task must own or outlive what it uses.
void start(std::function<void()> task);

namespace detail {

struct Link
{
    std::mutex mutex;
    QObject *receiver = nullptr;
    QMetaObject::Connection watch;
};

} // namespace detail

// Runs work() on a pool thread, then done(result) on the thread of `receiver` (from its event loop).
// A result whose receiver was destroyed in the meantime is dropped on the pool thread.
template <typename Work, typename Done> void run(QObject *receiver, Work work, Done done)
{
    using Result = decltype(work());
    auto link = std::make_shared<detail::Link>();
    link->receiver = receiver;
    link->watch = QObject::connect(receiver, &QObject::destroyed, [link] {
        const std::lock_guard<std::mutex> lock(link->mutex);
        link->receiver = nullptr;
    });
    auto task = [link, work = std::move(work), done = std::move(done)]() mutable {
        {
            const std::lock_guard<std::mutex> lock(link->mutex);
        }
        auto result = std::make_shared<Result>(work());
        const std::lock_guard<std::mutex> lock(link->mutex);
        if (!link->receiver)
            return;
        QMetaObject::invokeMethod(
            link->receiver,
            [link, result, done = std::move(done)]() mutable {
                {
                    const std::lock_guard<std::mutex> lock(link->mutex);
                    QObject::disconnect(link->watch);
                }
                done(std::move(*result));
            },
            Qt::QueuedConnection);
    };
    {
        const std::lock_guard<std::mutex> lock(link->mutex);
    }
    start(std::move(task));
}

// Runs work(worker, unit) for every unit below `units`, on the calling thread and on idle pool threads,
// and returns when all units are done. `worker` numbers the thread doing a unit, below workersFor(units),
// so a caller can keep state per thread in an array. The calling thread takes units itself, so this
// finishes even when the pool has no thread to spare, also when called from a pool task.
int workersFor(int units);
void spread(int units, const std::function<void(int worker, int unit)> &work);

} // namespace background
