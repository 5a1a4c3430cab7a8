// The work pool: every job of a batch runs exactly once and is done when the
// batch returns, whatever the helper count, across many batches, changes of
// the count, a stop, in a forked child whose parent had helpers, and with
// batches from two threads at once, and a fork during another thread's batch;
// a batch ends on its caller when no helper ever starts; a batch left
// running hands its jobs back one at a time, in order, also when nested
// work or held helpers meet it; a steady stream of batches (which helpers
// watch for awake) runs every job once and stops cleanly, and a helper
// woken early while it sleeps until the next is due sleeps again; the
// default helper count follows the processors the process may use; the fit
// halves and grows the count from readings of the load, and holds it after
// a halving; and a fitted pool stops helpers while other threads hold its
// processors.
#include "platform/work_pool.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int MOST_JOBS = 200;

struct Tally {
    std::atomic<int> runs[MOST_JOBS];
    int written[MOST_JOBS];   // plain writes the caller reads after the batch
    int batch;
};

void count_job(void *context, int index)
{
    Tally *tally = (Tally *)context;
    tally->runs[index].fetch_add(1, std::memory_order_relaxed);
    tally->written[index] = tally->batch * 1000 + index;
}

// Runs batches of count jobs; the number of faults seen (jobs run other
// than once, or writes not seen by the caller).
int run_batches_with(Tally &tally, int count, int batches)
{
    int faults = 0;
    for (int b = 0; b < batches; b++) {
        for (int i = 0; i < MOST_JOBS; i++) {
            tally.runs[i].store(0, std::memory_order_relaxed);
            tally.written[i] = -1;
        }
        tally.batch = b;
        run_work_batch(count, count_job, &tally);
        for (int i = 0; i < MOST_JOBS; i++) {
            int runs = tally.runs[i].load(std::memory_order_relaxed);
            int want = i < count ? 1 : 0;
            if (runs != want || (want && tally.written[i] != b * 1000 + i))
                faults++;
        }
    }
    return faults;
}

int run_batches(int count, int batches)
{
    static Tally tally;
    return run_batches_with(tally, count, batches);
}

}  // namespace

TEST(WorkPool, EveryJobRunsOnceWhateverTheHelpers)
{
    struct {
        int helpers;
        int count;
    } cases[] = {
        {0, 40}, {1, 40}, {WORK_POOL_THREAD_LIMIT, 1}, {WORK_POOL_THREAD_LIMIT, 2},
        {WORK_POOL_THREAD_LIMIT, 40}, {WORK_POOL_THREAD_LIMIT, MOST_JOBS},
        {WORK_POOL_THREAD_LIMIT, 0}, {WORK_POOL_THREAD_LIMIT, -3}, {2, 7}, {0, MOST_JOBS},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.helpers << " helpers, " << c.count << " jobs");
        set_work_pool_threads(c.helpers);
        EXPECT_EQ(get_work_pool_threads(), c.helpers);
        EXPECT_EQ(run_batches(c.count, 300), 0);
    }
    // Stopped, the helpers come back with the next batch.
    stop_work_pool();
    EXPECT_EQ(run_batches(40, 50), 0);
    stop_work_pool();

    // Counts are clamped.
    set_work_pool_threads(-5);
    EXPECT_EQ(get_work_pool_threads(), 0);
    set_work_pool_threads(99);
    EXPECT_EQ(get_work_pool_threads(), (int)WORK_POOL_THREAD_LIMIT);
    EXPECT_GE(default_work_pool_threads(), 0);
    EXPECT_LE(default_work_pool_threads(), (int)WORK_POOL_THREAD_LIMIT);
    set_work_pool_threads(default_work_pool_threads());
}

// The parent's helpers are not in a forked child: its batches still finish
// (the caller runs what no helper claims).
TEST(WorkPool, ForkedChildFinishesItsBatches)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    set_work_pool_threads(WORK_POOL_THREAD_LIMIT);
    ASSERT_EQ(run_batches(40, 20), 0);   // the helpers are running now
    std::string err;
    EXPECT_EQ(run_in_child([] {
        if (run_batches(40, 100) != 0)
            _exit(3);
    }, &err), 0) << err;
    EXPECT_EQ(run_batches(40, 20), 0);
    stop_work_pool();
    set_work_pool_threads(default_work_pool_threads());
}

// A fork while another thread's batch runs on its caller alone (no helper
// ever started): the child's pool is usable, its helpers start and its
// batches finish. Run in a fresh process, where nothing has used the pool.
TEST(WorkPool, ForkDuringAnotherThreadsBatchLeavesTheChildAPool)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    if (!in_fresh_process()) {
        std::string output;
        EXPECT_EQ(run_test_in_fresh_process(&output, 60), 0) << output;
        return;
    }
    set_work_pool_threads(0);
    static std::atomic<int> started{0}, release{0};
    std::thread thread([] {
        run_work_batch(2, [](void *, int index) {
            if (index == 0) {
                started.store(1);
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }, nullptr);
    });
    while (!started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string err;
    EXPECT_EQ(run_in_child([] {
        set_work_pool_threads(WORK_POOL_THREAD_LIMIT);
        if (run_batches(40, 100) != 0)
            _exit(3);
        stop_work_pool();
    }, &err, 20), 0) << err;
    release.store(1);
    thread.join();
    EXPECT_EQ(run_batches(40, 20), 0);
}

// Another thread's batches while the caller's run (the terrain's error pass
// beside the race tic): every job of both still runs once, also while the
// helper count changes and the helpers stop.
TEST(WorkPool, BatchesFromTwoThreadsAtOnce)
{
    set_work_pool_threads(WORK_POOL_THREAD_LIMIT);
    static Tally other;
    std::atomic<int> other_faults{-1};
    std::thread thread([&] { other_faults.store(run_batches_with(other, MOST_JOBS, 400)); });
    int faults = 0;
    for (int round = 0; round < 40; round++) {
        faults += run_batches(37, 10);
        if (round % 10 == 9)
            stop_work_pool();
        set_work_pool_threads(round % (WORK_POOL_THREAD_LIMIT + 1));
    }
    thread.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(other_faults.load(), 0);
    stop_work_pool();
    set_work_pool_threads(default_work_pool_threads());
}

namespace {

// Runs batches on a thread of their own while the helpers are held, so that
// a caller waiting on held helpers fails the test instead of hanging it: 1
// when they ended right within two minutes, 2 when they ended wrong, 0 when
// they had not ended. The helpers are released before the thread is joined.
int run_beside_held_helpers(bool (*batches)())
{
    std::mutex finish_mutex;
    std::condition_variable finish_changed;
    int finished = 0;
    std::thread thread([&] {
        int outcome = batches() ? 1 : 2;
        std::lock_guard<std::mutex> lock(finish_mutex);
        finished = outcome;
        finish_changed.notify_all();
    });
    int seen;
    {
        std::unique_lock<std::mutex> lock(finish_mutex);
        finish_changed.wait_for(lock, std::chrono::seconds(120), [&] { return finished != 0; });
        seen = finished;
    }
    release_work_pool_helpers();
    thread.join();
    return seen;
}

struct Runner {
    std::atomic<int> thread_jobs[MOST_JOBS];
    std::thread::id caller;
    std::atomic<int> away;     // jobs run on another thread than the caller
    std::atomic<int> unheld;   // batches in which no helper was held
};

// Job 0 ends only once a helper is held, so that helpers are awake while
// the batch runs (a helper that claimed a job before it was held would then
// hold the batch up).
void note_runner(void *context, int index)
{
    Runner *runner = (Runner *)context;
    runner->thread_jobs[index].fetch_add(1);
    if (std::this_thread::get_id() != runner->caller)
        runner->away.fetch_add(1);
    if (index == 0 && !wait_for_held_work_pool_helpers(1))
        runner->unheld.fetch_add(1);
}

}  // namespace

// Helpers woken for a batch that never start (held, as a busy processor
// holds a woken thread) take no job: the caller runs them all and the batch
// ends while they are still held. Once they run again they take jobs of
// later batches, none of an earlier one.
TEST(WorkPool, BatchEndsOnItsCallerWhenNoHelperStarts)
{
    set_work_pool_threads(WORK_POOL_THREAD_LIMIT);
    ASSERT_EQ(run_batches(40, 5), 0);   // the helpers are running and asleep
    hold_work_pool_helpers();

    static Runner runner;
    int finished = run_beside_held_helpers([] {
        runner.caller = std::this_thread::get_id();
        runner.away.store(0);
        runner.unheld.store(0);
        bool right = true;
        for (int b = 0; b < 50 && right; b++) {
            for (auto &runs : runner.thread_jobs)
                runs.store(0);
            run_work_batch(40, note_runner, &runner);
            for (int i = 0; i < 40; i++)
                if (runner.thread_jobs[i].load() != 1)
                    right = false;
        }
        return right;
    });
    EXPECT_EQ(finished, 1) << "a batch waited on helpers that never started, or ran a job other than once";
    EXPECT_EQ(runner.unheld.load(), 0);
    EXPECT_EQ(runner.away.load(), 0);

    EXPECT_EQ(run_batches(40, 200), 0);
    EXPECT_EQ(run_batches(MOST_JOBS, 50), 0);
    stop_work_pool();
    set_work_pool_threads(default_work_pool_threads());
}

// The default helper count follows the thread's affinity: one processor
// gives no helpers, two give at most one.
TEST(WorkPool, HelpersFollowTheProcessorsThisProcessMayUse)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = -1, second = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            if (first < 0)
                first = cpu;
            else
                second = cpu;
        }
    ASSERT_GE(first, 0);
    struct {
        int processors, usable, helpers;
    } seen[2] = {};
    // On a thread of its own, whose affinity the test may change.
    std::thread probe([&] {
        for (int wanted = 1; wanted <= 2; wanted++) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(first, &set);
            if (wanted == 2 && second >= 0)
                CPU_SET(second, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                return;
            seen[wanted - 1] = {CPU_COUNT(&set), count_usable_processors(), default_work_pool_threads()};
        }
    });
    probe.join();
    ASSERT_EQ(seen[0].processors, 1);
    EXPECT_EQ(seen[0].usable, 1);
    EXPECT_EQ(seen[0].helpers, 0);
    if (second >= 0) {
        EXPECT_GE(seen[1].usable, 1);
        EXPECT_LE(seen[1].usable, 2);
        EXPECT_EQ(seen[1].helpers, seen[1].usable - 1);
    }
    int usable = count_usable_processors();
    EXPECT_GE(usable, 1);
    EXPECT_LE(usable, CPU_COUNT(&all));
}

TEST(WorkPool, ProcessorQuotasRoundUp)
{
    struct {
        const char *text;
        int processors;
    } cpu_max[] = {
        {"max 100000\n", 0}, {"max", 0},           {"200000 100000\n", 2}, {"150000 100000", 2},
        {"50000 100000", 1},  {"100000", 1},        {"400000 200000", 2},   {"1 1000000", 1},
        {"", 0},              {"abc 100000", 0},    {"200000 0", 0},        {"0 100000", 0},
        {"-5 100000", 0},     {"200000x 100000", 0}, {"99999999999999999999999 1", 0},
    };
    for (auto &c : cpu_max) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_cpu_max(c.text), c.processors);
    }
    EXPECT_EQ(parse_cpu_max(nullptr), 0);
    struct {
        const char *quota, *period;
        int processors;
    } cfs[] = {
        {"-1\n", "100000\n", 0}, {"300000\n", "100000\n", 3}, {"250000", "100000", 3},
        {"100000", "100000", 1},  {"x", "100000", 0},          {"100000", "0", 0},
        {"100000", "", 0},
    };
    for (auto &c : cfs) {
        SCOPED_TRACE(testing::Message() << c.quota << " / " << c.period);
        EXPECT_EQ(parse_cfs_quota(c.quota, c.period), c.processors);
    }
}

namespace {

// A job of an ordered batch: it takes a while (longer for some), then
// writes its stamp, which the caller reads once the job is handed back.
struct Ordered {
    std::atomic<int> runs[300];
    int stamp[300];
    int batch;
};

void ordered_job(void *context, int index)
{
    Ordered *o = (Ordered *)context;
    volatile int sink = 0;
    for (int i = 0; i < (index % 7 == 3 ? 20000 : 500); i++)
        sink = sink + i;
    o->stamp[index] = o->batch * 1000 + index;
    o->runs[index].fetch_add(1, std::memory_order_relaxed);
}

// Runs ordered batches, waiting for every step-th job; the faults seen (a
// job not ended when handed back, or run other than once). A batch that
// ran at its start is not waited for nor finished (as the race tic does),
// so that one made while another is open leaves that one open.
int run_ordered_batches(Ordered &o, int count, int step, int batches)
{
    int faults = 0;
    for (int b = 0; b < batches; b++) {
        for (int i = 0; i < 300; i++) {
            o.runs[i].store(0);
            o.stamp[i] = -1;
        }
        o.batch = b;
        int running = start_work_batch(count, ordered_job, &o);
        for (int i = 0; i < count; i += step) {
            if (running)
                wait_for_work_job(i);
            if (o.stamp[i] != b * 1000 + i)
                faults++;
        }
        if (running)
            finish_work_batch();
        for (int i = 0; i < 300; i++)
            if (o.runs[i].load() != (i < count ? 1 : 0) || (i < count && o.stamp[i] != b * 1000 + i))
                faults++;
    }
    return faults;
}

}  // namespace

TEST(WorkPool, ABatchLeftRunningHandsItsJobsBackInOrder)
{
    static Ordered o;
    struct {
        int helpers, count, step;
    } cases[] = {
        {0, 40, 1}, {1, 40, 1}, {WORK_POOL_THREAD_LIMIT, 40, 1}, {WORK_POOL_THREAD_LIMIT, 40, 3},
        {WORK_POOL_THREAD_LIMIT, 1, 1}, {WORK_POOL_THREAD_LIMIT, 2, 1}, {WORK_POOL_THREAD_LIMIT, 256, 5},
        {WORK_POOL_THREAD_LIMIT, 257, 1}, {WORK_POOL_THREAD_LIMIT, 300, 7}, {2, 0, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.helpers << " helpers, " << c.count << " jobs, every " << c.step);
        set_work_pool_threads(c.helpers);
        EXPECT_EQ(run_ordered_batches(o, c.count, c.step, 100), 0);
    }
    // Over 256 jobs, or without helpers, every job has run at the start.
    for (int i = 0; i < 300; i++)
        o.runs[i].store(0);
    EXPECT_EQ(start_work_batch(257, ordered_job, &o), 0);
    EXPECT_EQ(o.runs[256].load(), 1);
    set_work_pool_threads(0);
    o.runs[39].store(0);
    EXPECT_EQ(start_work_batch(40, ordered_job, &o), 0);
    EXPECT_EQ(o.runs[39].load(), 1);
    // Out of range and with nothing open, the calls return at once.
    wait_for_work_job(5);
    finish_work_batch();

    // While a batch is open, the same thread's other batches run on it at
    // once (it holds the batch), another thread's on that thread; the open
    // batch goes on as before. Its helpers are held, so that its jobs run
    // only as the caller asks for them: none has run after the other
    // batches.
    set_work_pool_threads(WORK_POOL_THREAD_LIMIT);
    ASSERT_EQ(run_batches(40, 5), 0);   // the helpers are running
    hold_work_pool_helpers();
    o.batch = 7;
    for (int i = 0; i < 300; i++)
        o.runs[i].store(0);
    ASSERT_EQ(start_work_batch(40, ordered_job, &o), 1);
    wait_for_work_job(-1);
    wait_for_work_job(40);
    static Tally inner;
    EXPECT_EQ(run_batches_with(inner, 30, 3), 0);
    static Ordered nested;
    EXPECT_EQ(run_ordered_batches(nested, 20, 1, 3), 0);
    std::atomic<int> other_faults{-1};
    std::thread other([&] { other_faults.store(run_batches_with(inner, 25, 5)); });
    other.join();
    EXPECT_EQ(other_faults.load(), 0);
    EXPECT_EQ(o.runs[39].load(), 0) << "another batch ended the open one";
    wait_for_work_job(39);
    EXPECT_EQ(o.runs[39].load(), 1);
    EXPECT_EQ(o.stamp[39], 7039);
    finish_work_batch();
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(o.runs[i].load(), 1) << i;
    release_work_pool_helpers();
    stop_work_pool();
    set_work_pool_threads(default_work_pool_threads());
}

// Held helpers (woken, never given a processor) take no job of an ordered
// batch: the caller runs each job as it asks for it, and the batch ends.
TEST(WorkPool, ABatchLeftRunningEndsOnItsCallerWhenNoHelperStarts)
{
    set_work_pool_threads(WORK_POOL_THREAD_LIMIT);
    ASSERT_EQ(run_batches(40, 5), 0);
    hold_work_pool_helpers();
    static Ordered o;
    int finished = run_beside_held_helpers([] { return run_ordered_batches(o, 40, 1, 30) == 0; });
    EXPECT_EQ(finished, 1) << "an ordered batch waited on held helpers, or handed back a job not ended";
    EXPECT_EQ(run_ordered_batches(o, 40, 1, 50), 0);
    stop_work_pool();
    set_work_pool_threads(default_work_pool_threads());
}

// Batches a short sleep apart, as a race's tics come: helpers watch for
// them awake instead of being woken. Every job still runs once, a stop
// while they watch ends them, and a forked child's batches finish. Each
// batch is a sleep after the one before (two batches back to back would
// make the gaps uneven, and nothing would be watched for).
TEST(WorkPool, ASteadyStreamOfBatchesRunsEveryJobOnce)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    set_work_pool_threads(WORK_POOL_THREAD_LIMIT);
    static Ordered o;
    int faults = 0;
    for (int round = 0; round < 3; round++) {
        for (int b = 0; b < 200; b++) {
            if (b % 2 == 0)
                faults += run_batches(40, 1);
            else
                faults += run_ordered_batches(o, 40, 1, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        if (round == 1) {
            std::string err;
            EXPECT_EQ(run_in_child([] {
                if (run_batches(40, 50) != 0)
                    _exit(3);
            }, &err), 0) << err;
        }
        stop_work_pool();
    }
    EXPECT_EQ(faults, 0);
    set_work_pool_threads(default_work_pool_threads());
}

namespace {

std::vector<int> list_threads(void)
{
    std::vector<int> threads;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    while (dirent *entry = readdir(tasks))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            threads.push_back(atoi(entry->d_name));
    closedir(tasks);
    return threads;
}

std::string read_thread_file(int thread, const char *name)
{
    std::string text;
    read_file("/proc/self/task/" + std::to_string(thread) + "/" + name, &text);
    return text;
}

// The time the thread has run, in nanoseconds.
long long thread_run_ns(int thread)
{
    return atoll(read_thread_file(thread, "schedstat").c_str());
}

bool thread_asleep(int thread)
{
    std::string stat = read_thread_file(thread, "stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && stat.compare(end, 4, ") S ") == 0;
}

// In a private futex wait until a given time (FUTEX_WAIT_BITSET_PRIVATE,
// 0x89), as the helpers sleep until a steady batch is due; the sleep until
// woken is a plain wait.
bool thread_in_timed_wait(int thread)
{
    char expected[32];
    snprintf(expected, sizeof expected, "%ld ", (long)SYS_futex);
    std::string call = read_thread_file(thread, "syscall");
    if (call.compare(0, strlen(expected), expected) != 0)
        return false;
    size_t operation = call.find(' ', strlen(expected));
    return operation != std::string::npos && call.compare(operation, 6, " 0x89 ") == 0;
}

void note_signal(int) {}

}  // namespace

// Steady batches 250 ms apart: between them the helpers sleep until
// shortly before the next is due. One woken early (a signal here; also a
// late wake-up meant for the batch before) sleeps again until then, instead
// of watching the word awake for the rest of the gap.
TEST(WorkPool, AHelperWokenBeforeASteadyBatchIsDueSleepsAgain)
{
    // One helper: it is always the one that watches (with more, one may
    // sleep through batches a watching helper took whole).
    stop_work_pool();
    std::vector<int> before = list_threads();
    set_work_pool_threads(1);
    ASSERT_EQ(run_batches(40, 1), 0);
    int helper = -1;
    for (int thread : list_threads())
        if (std::find(before.begin(), before.end(), thread) == before.end())
            helper = thread;
    ASSERT_GT(helper, 0);

    // A busy machine's sleeps overshoot: gaps within 100 ms of each other
    // count as steady here. One too busy even for that gets another try,
    // then the test skips.
    work_pool_watch_spread_ns = 100000000;
    struct Restore {
        ~Restore() { work_pool_watch_spread_ns = WORK_POOL_WATCH_SPREAD_NS; }
    } restore;
    // The next batch would be due a gap after the last: everything below
    // is seen well before then.
    const auto gap = std::chrono::milliseconds(250);
    bool timed = false;
    auto last_batch = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 2 && !timed; attempt++) {
        for (int b = 0; b < 17; b++) {
            std::this_thread::sleep_for(gap);
            ASSERT_EQ(run_batches(40, 1), 0);
        }
        last_batch = std::chrono::steady_clock::now();
        auto until = last_batch + std::chrono::milliseconds(100);
        while (!(timed = thread_in_timed_wait(helper)) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    if (!timed) {
        stop_work_pool();
        set_work_pool_threads(default_work_pool_threads());
        GTEST_SKIP() << "the batches never came steadily enough to be watched for";
    }

    struct sigaction quiet = {}, saved = {};
    quiet.sa_handler = note_signal;   // no SA_RESTART: the wait returns early
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGURG, &quiet, &saved), 0);
    long long ran = thread_run_ns(helper);
    EXPECT_EQ(syscall(SYS_tgkill, getpid(), helper, SIGURG), 0);
    // It has run since (it took the signal) and waits timed again, well
    // before the next batch would be due.
    auto until = last_batch + gap - std::chrono::milliseconds(20);
    bool slept = false;
    while (!(slept = thread_run_ns(helper) > ran && thread_asleep(helper) && thread_in_timed_wait(helper)) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(slept) << "a helper woken early stayed awake";
    stop_work_pool();
    sigaction(SIGURG, &saved, nullptr);
    set_work_pool_threads(default_work_pool_threads());
}

// The fitted count: halved while the caller or the helpers wait long for a
// processor (down to one), grown by the idle processors while neither
// does, never past the default; readings that are not numbers change
// nothing.
TEST(WorkPool, FittedHelpersFollowTheWaitsAndTheIdleProcessors)
{
    const double nan = std::nan("");
    struct {
        int helpers, most;
        double caller, helper, idle;
        int fitted;
    } cases[] = {
        {7, 7, 0.0, 0.06, 6.2, 7},    // a quiet machine: as many as allowed
        {7, 7, 0.0, 0.93, 0.0, 3},    // helpers kept waiting: halve
        {3, 7, 0.0, 0.93, 0.0, 1},
        {1, 7, 0.0, 0.93, 0.0, 1},    // one is kept
        {2, 7, 0.0, 0.93, 0.0, 1},
        {7, 7, 0.5, 0.0, 0.0, 3},     // the caller kept waiting
        {1, 1, 0.11, 0.0, 0.0, 1},
        {0, 7, 0.11, 0.0, 0.0, 0},    // busy and none: none
        {0, 7, 0.0, 0.0, 0.0, 0},     // no idle processor: none started
        {0, 7, 0.02, 0.0, 3.1, 3},    // three idle: three
        {0, 7, 0.02, 0.0, 2.8, 3},    // three quarters idle counts
        {0, 7, 0.02, 0.0, 2.7, 2},
        {3, 7, 0.02, 0.1, 2.0, 5},    // more idle: more on top
        {5, 7, 0.02, 0.1, 40.0, 7},   // never past the default
        {0, 7, 0.07, 0.0, 6.0, 0},    // waiting a little: neither way
        {7, 7, 0.10, 0.0, 0.0, 7},    // on each bound: neither way
        {7, 7, 0.0, 0.5, 0.0, 7},
        {0, 7, 0.05, 0.0, 3.0, 0},
        {0, 7, 0.0, 0.25, 3.0, 0},
        {4, 7, 0.0, 0.3, 6.0, 4},
        {9, 7, 0.0, 0.0, 0.0, 7},     // a count past the default is cut to it
        {-2, 7, 0.0, 0.0, 0.0, 0},
        {3, 0, 0.0, 0.0, 8.0, 0},     // a default of none
        {3, 7, nan, 0.0, 8.0, 3},     // readings that are not numbers
        {3, 7, 0.0, nan, 8.0, 3},
        {3, 7, 0.0, 0.0, nan, 3},
        {3, 7, -1.0, 0.0, 8.0, 3},
        {3, 7, 0.0, 0.0, 1e300, 7},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.helpers << " of " << c.most << ", caller " << c.caller
                                        << ", helpers " << c.helper << ", idle " << c.idle);
        EXPECT_EQ(fit_helper_count(c.helpers, c.most, c.caller, c.helper, c.idle), c.fitted);
    }
}

// The fit over time, fed readings and their times: a halving holds the
// count from growing for 4 s, however idle the processors stand, and the
// first window that ends after the hold grows it; a second halving within
// the hold holds it again from there. A reading of another caller thread
// only begins a window; a reading without the idle time gives the
// default. The pool's helpers start for this count at
// its next batch.
TEST(WorkPool, AfterAHalvingNoHelperStartsWithinTheHoldAndOneStartsAfterIt)
{
    const long long SECOND = 1000000000;
    const int most = 6;
    enum Load { QUIET, BUSY, OTHER_THREAD, UNREAD };
    struct Step {
        double at;   // seconds
        Load load;
        int helpers;
    } steps[] = {
        {0.0, QUIET, 6},           // begins the first window
        {0.5, BUSY, 3},            // halved: held until 4.5 s
        {1.0, QUIET, 3},
        {2.0, QUIET, 3},
        {3.0, QUIET, 3},
        {4.0, QUIET, 3},
        {4.45, QUIET, 3},
        {4.75, QUIET, 6},          // the hold is over: five idle processors
        {5.0, BUSY, 3},            // halved again: held until 9 s
        {6.0, BUSY, 1},            // halved within the hold: held until 10 s
        {7.0, QUIET, 1},
        {9.5, QUIET, 1},
        {9.9, QUIET, 1},
        {10.25, OTHER_THREAD, 1},  // only begins a window
        {10.5, QUIET, 1},          // begun by another thread: only begins one
        {11.0, QUIET, 6},
        {12.0, BUSY, 3},
        {12.5, UNREAD, 6},         // nothing to go by: as set
        {13.0, QUIET, 6},
    };
    WorkPoolFit fit = {-1, {}, 0};
    WorkPoolReading reading = {};
    reading.thread = 4242;
    reading.ticks_per_second = 100;
    for (int i = 0; i < 2; i++)
        reading.helper_thread[i] = 5000 + i;
    double last_at = 0.0;
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "at " << step.at << " s");
        double seconds = step.at - last_at;
        last_at = step.at;
        WorkPoolReading now = reading;
        now.wall_ns = 100 * SECOND + (long long)(step.at * SECOND);
        ASSERT_TRUE(work_pool_fit_window_ended(&fit, now.wall_ns));
        // Five processors idle; the caller and the helpers wait a fortieth
        // of the time, or (busy) the caller half of it.
        now.idle_ticks += (long long)(5.0 * 100 * seconds);
        now.run_delay_ns += (long long)((step.load == BUSY ? 0.5 : 0.025) * seconds * SECOND);
        for (int i = 0; i < 2; i++)
            now.helper_delay_ns[i] += (long long)(0.025 * seconds * SECOND);
        reading = now;
        if (step.load == OTHER_THREAD)
            now.thread = 4343;
        if (step.load == UNREAD)
            now.idle_ticks = -1;
        EXPECT_EQ(fit_work_pool_to_reading(&fit, most, &now), step.helpers);
        // Within the window that reading began, no reading is taken.
        EXPECT_FALSE(work_pool_fit_window_ended(&fit, now.wall_ns + SECOND / 5));
        EXPECT_EQ(fit_work_pool_to_reading(&fit, most, nullptr), step.helpers);
    }
    // A default lowered below the count cuts it.
    EXPECT_EQ(fit_work_pool_to_reading(&fit, 2, nullptr), 2);
}

// The readings behind the fit: a thread's run delay and the idle ticks of
// the processors in a set, from texts as /proc gives them and from broken
// ones.
TEST(WorkPool, RunDelayAndIdleTicksAreReadFromTheirTexts)
{
    struct {
        const char *text;
        long long delay;
    } delays[] = {
        {"5066533 292837 6\n", 292837}, {"1 0 1", 0},        {"", -1},
        {"5066533", -1},                {"abc 1 2", -1},      {"1 x 2", -1},
        {"1 99999999999999999999999 2", -1},
    };
    for (auto &c : delays) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_run_delay(c.text), c.delay);
    }
    EXPECT_EQ(parse_run_delay(nullptr), -1);

    const char *stat =
        "cpu  100 0 50 9000 30 0 0 0 0 0\n"
        "cpu0 10 0 5 1000 3 0 0 0 0 0\n"
        "cpu1 10 0 5 2000 4 0 0 0 0 0\n"
        "cpu2 10 0 5\n"                              // too few fields: passed over
        "cpu3 10 0 5 99999999999999999999999 1\n"    // not a count: passed over
        "cpu4 10 0 5 4000 0 0 0 0 0 0\n"
        "cpu1024 10 0 5 100 100 0 0 0 0 0\n"         // past the set's processors
        "cpu99999999999999999999 10 0 5 100 100\n"
        "intr 12345 0 0 0\n"
        "cpu5 10 0 5 8000 0 0 0 0 0 0\n";            // past the processor lines
    struct {
        int processors[4];
        long long idle;
    } sets[] = {
        {{0, -1}, 1003},        {{1, -1}, 2004},        {{0, 1, 4, -1}, 7007},
        {{2, 3, -1}, -1},       {{5, -1}, -1},          {{9, -1}, -1},
    };
    for (auto &c : sets) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0; i < 4 && c.processors[i] >= 0; i++)
            CPU_SET(c.processors[i], &set);
        SCOPED_TRACE(testing::Message() << "first processor " << c.processors[0]);
        EXPECT_EQ(sum_idle_ticks(stat, &set), c.idle);
    }
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    EXPECT_EQ(sum_idle_ticks("", &first), -1);
    EXPECT_EQ(sum_idle_ticks("cpu0 10 0 5 1000", &first), -1);   // cut before iowait
    EXPECT_EQ(sum_idle_ticks("intr 1 2\ncpu0 1 2 3 4 5\n", &first), -1);
    EXPECT_EQ(sum_idle_ticks(nullptr, &first), -1);
    EXPECT_EQ(sum_idle_ticks(stat, nullptr), -1);
}

// A fitted pool on three processors that four spinning threads keep busy
// stops one of its two helpers (it keeps one): its batches still run every
// job once. A pool given its count keeps it on the same processors.
TEST(WorkPool, AFittedPoolStopsItsHelpersWhileOtherThreadsHoldItsProcessors)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t three;
    CPU_ZERO(&three);
    int picked = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && picked < 3; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &three);
            picked++;
        }
    if (picked < 3)
        GTEST_SKIP() << "under three processors: a fitted pool keeps its one helper";
    // The fit reads this thread's processor time and run delay, and the
    // processors' idle time; a kernel without them leaves the count as set.
    long long ran = 0, delayed = -1;
    if (FILE *file = fopen("/proc/thread-self/schedstat", "r")) {
        if (fscanf(file, "%lld %lld", &ran, &delayed) != 2)
            ran = 0;
        fclose(file);
    }
    if (ran <= 0 || delayed < 0 || access("/proc/stat", R_OK) != 0)
        GTEST_SKIP() << "no run delays or idle times to read here";

    // Spinners on the three processors, held until the pool has its helpers.
    std::atomic<bool> spin{false}, done{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 4; i++)
        spinners.emplace_back([&] {
            sched_setaffinity(0, sizeof three, &three);
            while (!done.load(std::memory_order_relaxed))
                if (!spin.load(std::memory_order_relaxed))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    // The threads of the process: a helper's thread must end when it
    // stops, and come back when a count is set.
    struct {
        int helpers_at_start = -1, helpers_at_end = -1, faults = 0;
        size_t threads_with_helper = 0, threads_stopped = 0, threads_set = 0;
    } seen;
    auto threads_settle_at = [](size_t wanted) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (list_threads().size() != wanted && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return list_threads().size();
    };
    // The batches come from a thread of their own, on the three processors
    // (its helpers take its affinity).
    std::thread caller([&] {
        if (sched_setaffinity(0, sizeof three, &three) != 0)
            return;
        stop_work_pool();
        set_work_pool_threads_to_fit();
        static Tally tally;
        // A pool fitted before (a repeated run) starts from its last count:
        // it takes its helpers back while the processors stand idle.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count_work_pool_helpers_in_use() < 2 && std::chrono::steady_clock::now() < until)
            seen.faults += run_batches_with(tally, 40, 20);
        seen.helpers_at_start = count_work_pool_helpers_in_use();
        if (seen.helpers_at_start < 2)
            return;
        seen.faults += run_batches_with(tally, 40, 5);
        seen.threads_with_helper = list_threads().size();
        spin.store(true);
        until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count_work_pool_helpers_in_use() > 1 && std::chrono::steady_clock::now() < until)
            seen.faults += run_batches_with(tally, 40, 20);
        seen.helpers_at_end = count_work_pool_helpers_in_use();
        seen.faults += run_batches_with(tally, 40, 50);
        seen.threads_stopped = threads_settle_at(seen.threads_with_helper - 1);
        set_work_pool_threads(2);
        for (int i = 0; i < 400; i++)
            seen.faults += run_batches_with(tally, 40, 1);
        seen.threads_set = list_threads().size();
        stop_work_pool();
    });
    caller.join();
    done.store(true);
    for (auto &spinner : spinners)
        spinner.join();
    set_work_pool_threads(default_work_pool_threads());

    if (seen.helpers_at_start >= 0 && seen.helpers_at_start < 2)
        GTEST_SKIP() << "the three processors never stood idle for the helpers to start";
    EXPECT_EQ(seen.helpers_at_start, 2);
    EXPECT_EQ(seen.helpers_at_end, 1) << "the helpers kept their places on processors other threads held";
    EXPECT_EQ(seen.threads_stopped, seen.threads_with_helper - 1) << "the helper's thread did not end";
    EXPECT_EQ(seen.threads_set, seen.threads_with_helper) << "a count set was fitted too";
    EXPECT_EQ(seen.faults, 0);
}
