#include "rowdisposal.h"

#include "background.h"

#include <QStandardItem>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using rowdisposal::Row;

// Frees rows that no longer belong to a model, children before their parents: deleting an item deletes
// the rows below it recursively and walks the whole subtree below each child once more, so a deep tree
// deleted from the top costs one stack frame and one subtree walk per level.
void deleteDetachedRows(const QList<Row> &rows)
{
    std::vector<QStandardItem *> parents;
    for (const Row &row : rows)
        for (QStandardItem *item : row)
            if (item && item->hasChildren())
                parents.push_back(item);
    for (size_t i = 0; i < parents.size(); ++i) {
        const QStandardItem *item = parents[i];
        for (int r = 0; r < item->rowCount(); ++r)
            for (int c = 0; c < item->columnCount(); ++c)
                if (QStandardItem *child = item->child(r, c); child && child->hasChildren())
                    parents.push_back(child);
    }
    // Every parent comes before its children, so walking backwards each one finds only leaves below it.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it)
        (*it)->removeRows(0, (*it)->rowCount());
    for (const Row &row : rows)
        qDeleteAll(row);
}

// Frees rows that left the model off the GUI thread, so that the window does not wait for a large tree
// to be deleted, and returns the freed pages to the system when asked. Only plain data and shared
// references die there. One pool task at a time drains the queue.
class RowDisposer
{
public:
    static RowDisposer &instance()
    {
        static RowDisposer disposer;
        return disposer;
    }

    void dispose(QList<Row> rows)
    {
        if (rows.isEmpty())
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(rows));
            if (!claimRun())
                return;
        }
        startRun();
    }

    // The allocator keeps the pages of freed rows for the process; once the rows freed so far are gone,
    // they go back to the system.
    void trimHeap()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            trimWanted = true;
            if (!claimRun())
                return;
        }
        startRun();
    }

    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return !running; });
    }

private:
    RowDisposer() = default;

    // Under the lock: whether the caller is the one to start a run.
    bool claimRun()
    {
        if (running)
            return false;
        running = true;
        return true;
    }

    // Never under the lock: while the application object is torn down the run happens at once, on
    // this thread, and takes the lock itself.
    void startRun()
    {
        background::start([this] { run(); });
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!queue.empty()) {
                const QList<Row> rows = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                deleteDetachedRows(rows);
                lock.lock();
            } else if (trimWanted) {
                trimWanted = false;
                lock.unlock();
#ifdef __GLIBC__
                malloc_trim(0);
#endif
                lock.lock();
            } else {
                break;
            }
        }
        running = false;
        idle.notify_all();
    }

    std::mutex mutex;
    std::condition_variable idle;
    std::deque<QList<Row>> queue;
    bool trimWanted = false;
    bool running = false;
};

} // namespace

namespace rowdisposal {

void dispose(QList<Row> rows)
{
    RowDisposer::instance().dispose(std::move(rows));
}

void trimHeap()
{
    RowDisposer::instance().trimHeap();
}

void waitUntilIdle()
{
    RowDisposer::instance().waitUntilIdle();
}

} // namespace rowdisposal
