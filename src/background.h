#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

// The one way the model code runs work off the GUI thread: tasks on the application's global thread pool.
// A refresh is one task (run), which may spread its work over more pool threads (spread); freeing
// replaced rows and trimming the heap are pool tasks too. One pool bounds the threads however many
// refreshes overlap, reuses them instead of starting threads at every poll, and is waited for by
// QCoreApplication when the program ends. The poller keeps its own QThread: it blocks in network calls
// and sleeps between polls, which would hold a pool thread for good.
//
// Tasks and results change threads only through queues under a std::mutex of this unit, never inside
// the toolkit's own objects, so that the thread sanitizer, which cannot see the toolkit's locks, sees
// every hand-over.
namespace background {

// Runs `task` on a pool thread. The task must own or outlive what it uses.
void start(std::function<void()> task);

// Drops `held` on a pool thread. A parsed document of a large site is a few hundred megabytes of small
// blocks, and so are the rows a refresh holds: the GUI thread never holds the last reference to one.
template <typename Held> void letGo(Held held)
{
    start([held = std::move(held)]() mutable { held = Held(); });
}

namespace detail {
// Makes what delivers results on the GUI thread; call there first.
void prepareDelivery();
// Queues `deliver` for the GUI thread's event loop; any thread.
void deliverOnGuiThread(std::function<void()> deliver);
} // namespace detail

// Runs work() on a pool thread, then done(result) on the GUI thread, from its event loop, unless
// `receiver` (an object of the GUI thread) was destroyed in the meantime. Call on the GUI thread.
template <typename Work, typename Done> void run(QObject *receiver, Work work, Done done)
{
    using Result = decltype(work());
    detail::prepareDelivery();
    start([receiver = QPointer<QObject>(receiver), work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>(work());
        // The pointer is only read on the GUI thread, where the receiver lives and dies.
        detail::deliverOnGuiThread([receiver, result, done = std::move(done)]() mutable {
            if (receiver)
                done(std::move(*result));
        });
    });
}

// Runs work(worker, unit) for every unit below `units`, on the calling thread and on idle pool threads,
// and returns when all units are done. `worker` numbers the thread doing a unit, below workersFor(units),
// so a caller can keep state per thread in an array. The calling thread takes units itself, so this
// finishes even when the pool has no thread to spare, also when called from a pool task.
int workersFor(int units);
void spread(int units, const std::function<void(int worker, int unit)> &work);

} // namespace background
