#include "background.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// More threads than this gain little on the document sizes a site sends: the work is mostly memory bound.
constexpr int kMaxWorkers = 8;

// Tasks waiting for a pool thread. Each pool job takes one task from here, whichever it is.
struct TaskQueue
{
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

TaskQueue &taskQueue()
{
    // Never destroyed: a model that outlives main() (one held in a static) lets its rows go during the
    // destruction of statics, after a queue destroyed with them would be gone.
    static TaskQueue *queue = new TaskQueue;
    return *queue;
}

void runOneTask()
{
    std::function<void()> task;
    {
        TaskQueue &queue = taskQueue();
        const std::lock_guard<std::mutex> lock(queue.mutex);
        task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
    }
    task();
}

// Results on their way to the GUI thread, delivered by an object of that thread from its event loop.
class Mailbox : public QObject
{
public:
    static Mailbox &instance()
    {
        // Made on the GUI thread by prepareDelivery() before any task can post to it.
        static Mailbox *mailbox = new Mailbox(QCoreApplication::instance());
        return *mailbox;
    }

    explicit Mailbox(QObject *parent) : QObject(parent) {}

    void post(std::function<void()> deliver)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            waiting.push_back(std::move(deliver));
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        std::deque<std::function<void()>> now;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            now.swap(waiting);
        }
        for (auto &deliver : now)
            deliver();
        return true;
    }

private:
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
};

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
    {
        TaskQueue &queue = taskQueue();
        const std::lock_guard<std::mutex> lock(queue.mutex);
        queue.tasks.push_back(std::move(task));
    }
    // While the application object is being destroyed there is no pool any more: what is let go then
    // (a refresh that arrived too late) is let go here.
    if (QThreadPool *pool = QThreadPool::globalInstance())
        pool->start(&runOneTask);
    else
        runOneTask();
}

namespace detail {

void prepareDelivery()
{
    Mailbox::instance();
}

void deliverOnGuiThread(std::function<void()> deliver)
{
    Mailbox::instance().post(std::move(deliver));
}

} // namespace detail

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
    state->loop(0);
    std::unique_lock<std::mutex> lock(state->mutex);
    state->open = false;
    state->finished.wait(lock, [&] { return state->active == 0; });
}

} // namespace background
