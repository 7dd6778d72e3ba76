import threading
import time

import pytest

import zorv

# Every wait below is bounded; a deadlock shows up as a failed wait, not a hang.
LIMIT = 30


def run_jobs(pool, calls):
    """Adds (function, args, kwargs) jobs and returns their callback records in order of
    completion."""
    done = threading.Event()
    results = []
    lock = threading.Lock()

    def callback(success, result, error):
        with lock:
            results.append((success, result, error))
            if len(results) == len(calls):
                done.set()

    for function, args, kwargs in calls:
        pool.addJob(function, *args, callback=callback, **kwargs)
    assert done.wait(LIMIT)
    return results


def test_new_pool_has_twenty_named_workers():
    pool = zorv.ThreadPool()
    try:
        assert pool.started and pool.size == 20 and pool.usageCount == 1
        assert [w.name for w in pool.worker] == [str(i) for i in range(1, 21)]
        assert not any(w.busy or w.stopped for w in pool.worker)
    finally:
        pool.stop()


def test_python_jobs_report_to_python_callbacks():
    pool = zorv.ThreadPool(2)
    try:
        ok = run_jobs(pool, [(lambda a, b=0: a + b, (1,), {"b": 2})])
        assert ok == [(True, 3, None)]
        marker = object()
        assert run_jobs(pool, [(lambda: marker, (), {})]) == [(True, marker, None)]
        failure = zorv.BackendIOError("disk gone")

        def failing():
            raise failure

        [(success, result, error)] = run_jobs(pool, [(failing, (), {})])
        assert (success, result) == (False, None)
        assert error is failure
    finally:
        pool.stop()


def test_stopped_pool_refuses_jobs_until_started():
    pool = zorv.ThreadPool(autostart=False)
    assert pool.worker == []
    with pytest.raises(zorv.ThreadPoolException, match=r"^Pool is not running\.$"):
        pool.addJob(print)
    assert not issubclass(zorv.ThreadPoolException, zorv.ZorvError)
    pool.start()
    assert len(pool.worker) == 20
    assert run_jobs(pool, [(lambda: "ran", (), {})]) == [(True, "ran", None)]
    pool.stop()


def test_invalid_size_keeps_the_workers():
    pool = zorv.ThreadPool(3)
    with pytest.raises(zorv.ThreadPoolException) as caught:
        pool.adjustSize(0)
    assert str(caught.value) == "Threadpool size 0 is invalid"
    assert caught.value.message == "Threadpool size 0 is invalid"
    assert len(pool.worker) == 3
    pool.stop()


def test_failing_callback_is_logged_and_the_pool_goes_on(capfd):
    pool = zorv.ThreadPool(1)

    def bad_callback(success, result, error):
        raise RuntimeError("callback broke")

    pool.addJob(lambda: 1, callback=bad_callback)
    assert run_jobs(pool, [(lambda: 2, (), {})]) == [(True, 2, None)]
    assert [w.name for w in pool.worker] == ["1"]
    pool.stop()
    assert "Problem running callback: 'callback broke'" in capfd.readouterr().err


def test_stop_while_python_jobs_run_releases_the_gil():
    pool = zorv.ThreadPool(4)
    release = threading.Event()
    started = threading.Semaphore(0)
    finished = []

    def job(n):
        started.release()
        # Waits for a Python thread that can only run while stop() waits
        # without the GIL.
        assert release.wait(LIMIT)
        total = sum(range(10000))
        finished.append(n)
        return total

    for n in range(4):
        pool.addJob(job, n)
    for _ in range(4):
        assert started.acquire(timeout=LIMIT)
    for n in range(4, 8):
        pool.addJob(job, n)  # queued: stays in the queue
    opener = threading.Timer(0.2, release.set)
    opener.start()
    pool.stop()
    opener.join()
    assert sorted(finished) == [0, 1, 2, 3]
    assert not pool.started and pool.worker == []
    assert pool.jobQueue.qsize() == 4
    pool.start()
    pool.jobQueue.join()  # waits without the GIL for the queued jobs
    assert sorted(finished) == list(range(8))
    assert pool.jobQueue.empty() and pool.jobQueue.unfinished_tasks == 0
    pool.stop()


def test_job_may_stop_its_own_pool():
    pool = zorv.ThreadPool(2)
    stopped = threading.Event()

    def stopper():
        pool.stop()
        stopped.set()
        return "stopped"

    pool.addJob(stopper)
    assert stopped.wait(LIMIT)
    assert not pool.started and pool.worker == []


def test_dropping_a_pool_with_running_jobs():
    pool = zorv.ThreadPool(2)
    started = threading.Event()
    results = []

    def job():
        started.set()
        time.sleep(0.05)
        results.append("done")

    pool.addJob(job)
    assert started.wait(LIMIT)
    del pool  # waits for the worker, which needs the GIL to finish
    assert results == ["done"]


def test_free_of_last_user_stops_the_pool():
    pool = zorv.ThreadPool(3)
    pool.increaseUsageCount()
    pool.decreaseUsageCount()
    assert pool.started
    pool.free()
    assert not pool.started and pool.worker == [] and pool.usageCount == 0


def test_global_pool_grows_only_and_is_never_replaced():
    first = zorv.getGlobalThreadPool(size=5)
    second = zorv.getGlobalThreadPool(size=10)
    assert first is second
    assert len(second.worker) == 10 and second.usageCount == 2
    third = zorv.getGlobalThreadPool(size=3)
    assert len(third.worker) == 10 and third.usageCount == 3
    for _ in range(3):
        third.free()
    again = zorv.getGlobalThreadPool()
    assert not again.started
    with pytest.raises(zorv.ThreadPoolException, match="Pool is not running."):
        again.addJob(print)


class Looper(zorv.KillableThread):
    def __init__(self):
        super().__init__()
        self.running = threading.Event()
        self.outcome = None

    def run(self):
        self.running.set()
        try:
            for _ in range(LIMIT * 1000):
                self.checkStop()
                time.sleep(0.001)
            self.outcome = "no stop"
        except ValueError:
            self.outcome = "ValueError"
        except BaseException as e:
            self.outcome = type(e).__name__
            raise


def test_terminate_ends_a_thread_silently():
    t = Looper()
    t.start()
    assert t.running.wait(LIMIT)
    t.terminate()
    t.join(LIMIT)
    assert not t.is_alive()
    assert t.outcome == "SystemExit"


def test_raise_exc_raises_the_kind_at_the_check_point():
    t = Looper()
    t.start()
    assert t.running.wait(LIMIT)
    t.raise_exc(ValueError)
    t.join(LIMIT)
    assert t.outcome == "ValueError"


def test_requests_to_threads_that_do_not_run():
    t = Looper()
    t.terminate()
    t.raise_exc(ValueError)
    assert not t.stopRequested()
    with pytest.raises(TypeError, match=r"^Only types can be raised \(not instances\)$"):
        t.raise_exc(ValueError("x"))


def test_pending_request_is_visible_until_taken():
    gate = threading.Event()
    seen = []

    class Waiter(zorv.KillableThread):
        def run(self):
            assert gate.wait(LIMIT)
            try:
                self.checkStop()
            except KeyError:
                seen.append("KeyError")
            seen.append(self.stopRequested())

    t = Waiter()
    t.start()
    t.raise_exc(ValueError)
    t.raise_exc(KeyError)  # replaces the one not yet taken
    assert t.stopRequested()
    gate.set()
    t.join(LIMIT)
    assert seen == ["KeyError", False]


def test_pool_jobs_report_progress_to_script_observers():
    # Workers change a subject; the script observer runs on each worker with
    # the GIL taken, while the main thread waits in stop() without it.
    subject = zorv.ProgressSubject("copy_overall", end=40)
    seen = []
    lock = threading.Lock()

    class Counter(zorv.ProgressObserver):
        def progressChanged(self, s, state, percent, timeSpend, timeLeft, speed):
            assert s is subject
            with lock:
                seen.append(threading.get_ident())

    subject.attachObserver(Counter())
    one_at_a_time = threading.Lock()  # a subject is changed by one thread at a time

    def step():
        with one_at_a_time:
            subject.addToState(1)

    pool = zorv.ThreadPool(4)
    for _ in range(40):
        pool.addJob(step)
    deadline = time.monotonic() + LIMIT
    while subject.getState() < 40 and time.monotonic() < deadline:
        time.sleep(0.01)
    pool.stop()
    assert subject.getState() == 40
    assert len(seen) == 40
    assert threading.get_ident() not in seen
