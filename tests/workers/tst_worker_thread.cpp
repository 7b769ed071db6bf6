// A worker thread's bounded stop: a thread that ends in time is left to its owner; one stuck in a
// call is kept with its worker, cut off from the receiver, and freed only after it has ended.
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <chrono>
#include <memory>

#include "support/call_gate.h"
#include "workers/worker_thread.h"

using namespace lumora;

namespace {

// A worker whose one job holds its thread until the gate lets it go, then reports.
class HeldWorker : public QObject {
    Q_OBJECT
public:
    explicit HeldWorker(std::shared_ptr<CallGate> gate) : gate_(std::move(gate)) {}
    void work() {
        gate_->hold();
        emit done();
    }
signals:
    void done();

private:
    std::shared_ptr<CallGate> gate_;
};

struct Started {
    std::unique_ptr<WorkerThread> thread = std::make_unique<WorkerThread>();
    std::unique_ptr<HeldWorker> worker;
};

Started start_held(const std::shared_ptr<CallGate>& gate) {
    Started s;
    s.worker = std::make_unique<HeldWorker>(gate);
    s.worker->moveToThread(s.thread.get());
    QObject::connect(s.thread.get(), &QThread::started, s.worker.get(), &HeldWorker::work);
    s.thread->start();
    return s;
}

}  // namespace

class TestWorkerThread : public QObject {
    Q_OBJECT

private slots:
    void a_thread_that_ends_in_time_is_left_to_its_owner() {
        auto gate = std::make_shared<CallGate>();
        gate->release();
        Started s = start_held(gate);
        AbandonedWorkers abandoned;
        QVERIFY(abandoned.wait_or_keep(s.thread, s.worker, this, std::chrono::seconds(20)));
        QVERIFY(s.thread && s.thread->isFinished());
        QVERIFY(s.worker != nullptr);
        QCOMPARE(abandoned.size(), std::size_t(0));
    }

    void a_stuck_thread_is_kept_cut_off_and_freed_only_once_it_ended() {
        auto gate = std::make_shared<CallGate>();
        const auto release = qScopeGuard([gate] { gate->release(); });
        Started s = start_held(gate);
        int reports = 0;
        connect(s.worker.get(), &HeldWorker::done, this, [&] { ++reports; });
        QVERIFY(gate->wait_held());
        const QPointer<QThread> thread = s.thread.get();
        const QPointer<HeldWorker> worker = s.worker.get();
        AbandonedWorkers abandoned;

        QVERIFY(!abandoned.wait_or_keep(s.thread, s.worker, this, std::chrono::milliseconds(50)));
        QVERIFY(s.thread == nullptr);
        QVERIFY(s.worker == nullptr);
        QCOMPARE(abandoned.size(), std::size_t(1));
        abandoned.free_ended();
        QVERIFY(thread && worker);  // still running, so still kept
        QVERIFY(thread->isRunning());

        gate->release();
        QVERIFY(QTest::qWaitFor([&] { return thread->isFinished(); }, 20000));
        QCoreApplication::processEvents();
        QCOMPARE(reports, 0);  // its report was cut off
        abandoned.free_ended();
        QCOMPARE(abandoned.size(), std::size_t(0));
        QVERIFY(thread.isNull());
        QVERIFY(worker.isNull());
    }

    // At the owner's end the threads share one limit; those that end within it are freed.
    void letting_go_waits_for_threads_that_end_within_the_limit() {
        auto gate = std::make_shared<CallGate>();
        const auto release = qScopeGuard([gate] { gate->release(); });
        AbandonedWorkers abandoned;
        QList<QPointer<QThread>> threads;
        for (int i = 0; i < 2; ++i) {
            Started s = start_held(gate);
            threads << s.thread.get();
            QVERIFY(
                !abandoned.wait_or_keep(s.thread, s.worker, this, std::chrono::milliseconds(0)));
        }
        gate->release();
        abandoned.let_go(std::chrono::seconds(20));
        QCOMPARE(abandoned.size(), std::size_t(0));
        for (const QPointer<QThread>& thread : threads) {
            QVERIFY(thread.isNull());
        }
    }

    // Threads that stay stuck share the one limit: the owner's end waits about one limit in all,
    // however many there are, then leaves them running. Each wait that finds its thread stuck
    // lasts to its deadline, so a limit given to each in turn would make it two limits at least.
    void letting_go_of_stuck_threads_waits_one_limit_in_all() {
        auto gate = std::make_shared<CallGate>();
        const auto release = qScopeGuard([gate] { gate->release(); });
        AbandonedWorkers abandoned;
        QList<QPointer<WorkerThread>> threads;
        QList<QPointer<HeldWorker>> workers;
        for (int i = 0; i < 2; ++i) {
            Started s = start_held(gate);
            threads << s.thread.get();
            workers << s.worker.get();
            QVERIFY(
                !abandoned.wait_or_keep(s.thread, s.worker, this, std::chrono::milliseconds(0)));
        }
        const std::chrono::milliseconds limit(2000);
        QElapsedTimer waited;
        waited.start();
        abandoned.let_go(limit);
        const qint64 waited_ms = waited.elapsed();

        QCOMPARE(abandoned.size(), std::size_t(0));
        QVERIFY2(waited_ms < 2 * limit.count(), qPrintable(QString::number(waited_ms)));
        // Left running, never freed: once they end, they are freed here as the process's end
        // would.
        gate->release();
        for (int i = 0; i < 2; ++i) {
            QVERIFY(threads[i] && threads[i]->quit_and_wait_for(std::chrono::seconds(20)));
            delete workers[i].data();
            delete threads[i].data();
        }
    }
};

QTEST_MAIN(TestWorkerThread)
#include "tst_worker_thread.moc"
