// Scripts from strangers: endless loops at load and in each hook (also
// while another thread shares the processor), throwing and looping getters
// and proxies on the hook path, memory to the cap, a heap filled with
// nested arrays, a catastrophic regexp, built-ins that loop inside the
// engine, deep recursion, looping finalizers and toString, floods of
// messages, and paths outside the game data. After each the race still
// runs, and the next reset loads a good script.
#include "script_fixture.h"
#include "script_samples.h"

#include "app/shell.h"
#include "platform/audio.h"
#include "platform/work_pool.h"
#include "render/script_sound.h"
#include "render/texture.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's, declared here: not every compiler ships its header.
extern "C" void __sanitizer_purge_allocator(void);
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// CPU time the game thread may spend past a budget before a stop counts as
// late: the engine checks between instructions, and the sanitizer build
// is slow.
const long long MARGIN_NS = 150 * 1000000LL;
// The same for the built-in tables. Past the budget these built-ins still
// grow and copy large blocks before their next check, unwind through them,
// and give them back with the heap: under the sanitizer on a busy machine
// that memory work alone takes up to about 200 ms of the thread's CPU time
// (page faults, the sanitizer's allocator). Left unchecked each runs on for
// seconds.
const long long TABLE_MARGIN_NS = 300 * 1000000LL;

const char *const GOOD_SCRIPT = "var good = 0; kz.tic_handler = function () { good++; };\n";
const char *const STOPPED_LINE = "javascript error: script stopped: it ran past its CPU time budget\n";

// The load budget (beyond a case's setup) while the built-in tables run at
// the top level, short so that they stay a few seconds (the game's own is
// shown by AnEndlessLoopAtLoadIsStoppedWithinTheLoadBudget).
const int TABLE_LOAD_BUDGET_MS = 50;
// A reset and 128 tics, or 128 tics, around a stopped built-in: before the
// engine's loops checked the budget these took seconds to minutes. The CPU
// time is held to the budget below; this wall-clock bound only shows that
// nothing runs on for minutes, with room for a loaded machine.
const std::chrono::milliseconds TABLE_RACE_BOUND(20000);
// The CPU time the table's setups are given when they are timed alone.
const int SETUP_TIMING_BUDGET_MS = 60000;

int count_error_lines()
{
    int count = 0;
    for (int i = 0; i < message_log.next_line; i++)
        if (!strncmp(message_log.lines[i], "javascript error: ", 18))
            count++;
    return count;
}

std::string last_error_line()
{
    for (int i = message_log.next_line - 1; i >= 0; i--)
        if (!strncmp(message_log.lines[i], "javascript error: ", 18))
            return message_log.lines[i];
    return "";
}

long long cpu_of(const std::function<void()> &body)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer holds freed blocks back and gives the oldest up as new
    // ones come in: a stop that frees a heap would pay for the blocks the
    // tests before it freed. Emptied first, it costs what it does alone.
    __sanitizer_purge_allocator();
#endif
    long long start = thread_cpu_ns();
    body();
    return thread_cpu_ns() - start;
}

// The message lines shown since message_log.next_line was mark.
std::vector<std::string> lines_since(int mark)
{
    std::vector<std::string> lines;
    for (int i = mark; i != message_log.next_line; i = (i + 1) % MESSAGE_LINES)
        lines.push_back(message_log.lines[i]);
    return lines;
}

// The other threads of the process are held while the tic runs: each is
// sent HOLD_SIGNAL and waits in its handler, so none of its own code runs,
// until the tic is done, or the holding thread has spent HOLD_CPU_NS of CPU
// time (so that a stop left to another thread still comes, late by that
// much), or the holding thread has slept for HOLD_ASLEEP_NS (it waits for
// something a held thread has: a lock taken before the signal came). No
// policy is changed, so nothing needs privilege and nothing stays starved.
const int HOLD_SIGNAL = SIGRTMIN + 3;
const long long HOLD_CPU_NS = 1000000000LL;
const long long HOLD_ASLEEP_NS = 20 * 1000000LL;
// Each held thread answers within this wall time, however busy the machine.
const std::chrono::seconds HOLD_ANSWER_BOUND(30);

// What a handler reads: plain values, set before the first signal.
struct HoldState {
    std::atomic<bool> released{true};
    std::atomic<int> holding{0};   // threads inside the handler
    clockid_t holder_clock;
    long long until_cpu_ns;
    char holder_stat[64];   // "/proc/self/task/<tid>/stat"
} hold_state;

long long clock_ns(clockid_t clock)
{
    struct timespec now;
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// 1 while the holding thread sleeps (waits on something); read with system
// calls only, as a signal handler may.
int holder_asleep(void)
{
    int fd = open(hold_state.holder_stat, O_RDONLY);
    if (fd < 0)
        return 0;
    char text[512];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return 0;
    text[length] = 0;
    const char *end = strrchr(text, ')');
    return end && end[1] == ' ' && (end[2] == 'S' || end[2] == 'D');
}

void wait_while_held(int)
{
    int saved_errno = errno;
    hold_state.holding++;
    long long asleep_since = 0;
    while (!hold_state.released.load()) {
        if (clock_ns(hold_state.holder_clock) >= hold_state.until_cpu_ns)
            break;
        long long now = clock_ns(CLOCK_MONOTONIC);
        if (!holder_asleep())
            asleep_since = 0;
        else if (!asleep_since)
            asleep_since = now;
        else if (now - asleep_since >= HOLD_ASLEEP_NS)
            break;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    hold_state.holding--;
    errno = saved_errno;
}

// Empty when this process may hold its threads; else why not.
std::string why_threads_cannot_be_held()
{
    if (HOLD_SIGNAL > SIGRTMAX)
        return "no real-time signal is free to hold the other threads with";
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
        return "the thread CPU clock of another thread cannot be read here";
    return "";
}

// While it lives this thread runs only on the processor it was on, and a
// busy thread of the normal policy shares that processor with it, until
// this thread has used cpu_limit_ns more of its CPU time: the wall clock
// runs about twice as fast as this thread's CPU clock (faster still on a
// busy machine), so a budget taken on the wall clock stops short of its
// CPU time. The work pool has no helpers meanwhile (a helper started now
// would keep this one processor).
struct ProcessorShared {
    cpu_set_t own_cpus;
    clockid_t clock;
    long long until_cpu_ns;
    std::atomic<bool> busy{true};
    std::atomic<pid_t> sharer_tid{0};
    std::thread sharer;
    int helpers = get_work_pool_threads();

    explicit ProcessorShared(long long cpu_limit_ns)
    {
        set_work_pool_threads(0);
        EXPECT_EQ(pthread_getcpuclockid(pthread_self(), &clock), 0);
        until_cpu_ns = thread_cpu_ns() + cpu_limit_ns;
        sched_getaffinity(0, sizeof own_cpus, &own_cpus);
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(sched_getcpu(), &here);
        EXPECT_EQ(sched_setaffinity(0, sizeof here, &here), 0);
        sharer = std::thread([this] {
            sharer_tid = (pid_t)gettid();
            while (busy.load(std::memory_order_relaxed) && clock_ns(clock) < until_cpu_ns) {
            }
        });
        while (!sharer_tid.load())
            std::this_thread::yield();
    }

    ~ProcessorShared()
    {
        busy = false;
        sharer.join();
        sched_setaffinity(0, sizeof own_cpus, &own_cpus);
        set_work_pool_threads(helpers);
    }
};

// While it lives this thread shares its processor (ProcessorShared) and
// every other thread of the process waits in the handler of HOLD_SIGNAL.
struct OtherThreadsHeldOff {
    ProcessorShared shared{HOLD_CPU_NS};
    struct sigaction old_action;
    int held = 0;

    OtherThreadsHeldOff()
    {
        pid_t self = (pid_t)gettid();
        hold_state.holder_clock = shared.clock;
        hold_state.until_cpu_ns = shared.until_cpu_ns;
        snprintf(hold_state.holder_stat, sizeof hold_state.holder_stat, "/proc/self/task/%d/stat", (int)self);
        hold_state.released = false;

        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = wait_while_held;
        action.sa_flags = SA_RESTART;
        sigfillset(&action.sa_mask);
        EXPECT_EQ(sigaction(HOLD_SIGNAL, &action, &old_action), 0);
        std::vector<pid_t> sent;
        DIR *tasks = opendir("/proc/self/task");
        EXPECT_NE(tasks, nullptr);
        for (struct dirent *entry; tasks && (entry = readdir(tasks));) {
            pid_t tid = (pid_t)atoi(entry->d_name);
            if (tid <= 0 || tid == self || tid == shared.sharer_tid.load())
                continue;
            if (syscall(SYS_tgkill, getpid(), tid, HOLD_SIGNAL) == 0)
                sent.push_back(tid);
            else
                EXPECT_EQ(errno, ESRCH) << strerror(errno);   // else gone
        }
        if (tasks)
            closedir(tasks);
        // Each thread signalled is in the handler or has left.
        auto asked = std::chrono::steady_clock::now();
        for (;;) {
            int alive = 0;
            for (pid_t tid : sent)
                alive += syscall(SYS_tgkill, getpid(), tid, 0) == 0;
            held = hold_state.holding.load();
            if (held >= alive)
                break;
            if (std::chrono::steady_clock::now() - asked > HOLD_ANSWER_BOUND) {
                ADD_FAILURE() << alive - held << " threads did not take the hold signal";
                break;
            }
            std::this_thread::yield();
        }
    }

    ~OtherThreadsHeldOff()
    {
        hold_state.released = true;
        while (hold_state.holding.load() > 0)
            std::this_thread::yield();
        sigaction(HOLD_SIGNAL, &old_action, nullptr);
    }
};

struct HostileScripts : ScriptTrack {
    // HEAP_FILLING_HOOK_SCRIPT loaded, with the arrays it holds grown until
    // less than twice room of the heap's cap is left (more than room).
    void hold_heap_near_cap(size_t room)
    {
        ASSERT_TRUE(race_with(HEAP_FILLING_HOOK_SCRIPT));
        ASSERT_NE(track_script, nullptr);
        size_t before = track_script->heap_bytes;
        ASSERT_TRUE(run("grow(1000)")) << script_message();
        size_t per_array = (track_script->heap_bytes - before) / 1000;
        ASSERT_GT(per_array, 0u);
        for (;;) {
            size_t used = track_script->heap_bytes;
            size_t arrays = used + room < script_heap_cap ? (script_heap_cap - room - used) / per_array : 0;
            if (arrays < 100)
                break;
            std::string grow = "grow(" + std::to_string(std::min<size_t>(arrays, 50000)) + ")";
            ASSERT_TRUE(run(grow)) << script_message();
        }
        ASSERT_GT(track_script->heap_bytes, script_heap_cap - 2 * room);
    }

    // The race goes on, and a good script runs at the next reset.
    void expect_race_recovers()
    {
        int tic = current_tic;
        run_tics(3);
        call_frame_handler();
        EXPECT_EQ(current_tic, tic + 3);
        EXPECT_NE(get_slot_bike(0), nullptr);
        ASSERT_TRUE(race_with(GOOD_SCRIPT));
        ASSERT_NE(track_script, nullptr);
        run_tics(2);
        EXPECT_EQ(number("good"), 2.0);
    }

    // Each case at the top level and in the tic hook, each in a race of 128
    // tics: stopped within its budget with one line, the script unloaded
    // and the race on. The next reset's script runs: the next case's (its
    // setup's message or its hook), and a good one after the last.
    template <size_t N> void expect_built_ins_stopped(const BuiltInLoop (&cases)[N])
    {
        using std::chrono::steady_clock;
        long long reset = cpu_of([] { ASSERT_TRUE(race_with(GOOD_SCRIPT)); });
        for (const BuiltInLoop &c : cases) {
            SCOPED_TRACE(c.call);
            // At the top level: the load stops after the setup. The setup
            // alone is timed first (less a reset), as this machine runs it
            // now, and the load is given three times that or twice the
            // case's own figure, whichever is more (a busy machine's CPU
            // clock runs on while its processor waits).
            script_load_budget_ms = SETUP_TIMING_BUDGET_MS;
            long long setup_ns = cpu_of([&c] {
                ASSERT_TRUE(race_with(std::string(c.setup) + "\nkz.message('set up');"));
            });
            ASSERT_NE(track_script, nullptr) << "the setup alone did not load";
            int budget_ms = TABLE_LOAD_BUDGET_MS +
                            (int)std::max<long long>(2LL * c.setup_ms, 3 * (setup_ns - reset) / 1000000);
            script_load_budget_ms = budget_ms;
            int mark = message_log.next_line;
            auto started = steady_clock::now();
            long long spent = cpu_of([&c] {
                ASSERT_TRUE(race_with(built_in_at_top_level(c)));
            });
            script_load_budget_ms = SCRIPT_LOAD_BUDGET_MS;
            EXPECT_EQ(track_script, nullptr);
            std::vector<std::string> lines = lines_since(mark);
            auto set_up = std::find(lines.begin(), lines.end(), "set up");
            EXPECT_EQ(std::count(set_up, lines.end(), STOPPED_LINE), 1);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), STOPPED_LINE), 1);
            EXPECT_LT(spent, reset + budget_ms * 1000000LL + TABLE_MARGIN_NS);
            run_tics(128);
            EXPECT_LT(steady_clock::now() - started, TABLE_RACE_BOUND);

            // In the tic hook: the first tic stops it.
            ASSERT_TRUE(race_with(built_in_in_tic_hook(c)));
            ASSERT_NE(track_script, nullptr);
            mark = message_log.next_line;
            started = steady_clock::now();
            spent = cpu_of([] { run_tics(1); });
            EXPECT_EQ(track_script, nullptr);
            EXPECT_EQ(lines_since(mark), std::vector<std::string>{STOPPED_LINE});
            EXPECT_LT(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL + TABLE_MARGIN_NS);
            run_tics(127);
            EXPECT_LT(steady_clock::now() - started, TABLE_RACE_BOUND);
        }
        expect_race_recovers();
    }
};

}  // namespace

TEST_F(HostileScripts, AnEndlessLoopAtLoadIsStoppedWithinTheLoadBudget)
{
    long long reset = cpu_of([] { ASSERT_TRUE(race_with(GOOD_SCRIPT)); });
    int lines = count_error_lines();
    long long spent = cpu_of([] { ASSERT_TRUE(race_with(LOOPING_LOAD_SCRIPT)); });
    EXPECT_EQ(track_script, nullptr);
    EXPECT_EQ(count_error_lines(), lines + 1);
    EXPECT_GE(spent, SCRIPT_LOAD_BUDGET_MS * 1000000LL);
    EXPECT_LT(spent, reset + SCRIPT_LOAD_BUDGET_MS * 1000000LL + MARGIN_NS);
    expect_race_recovers();
}

TEST_F(HostileScripts, EndlessLoopsInEachHookStopTheScriptWithOneMessage)
{
    for (const char *script : LOOPING_HOOK_SCRIPTS) {
        ASSERT_TRUE(race_with(script)) << script;
        ASSERT_NE(track_script, nullptr) << script;
        int lines = count_error_lines();
        long long spent = cpu_of([] {
            run_tics(1);
            call_frame_handler();
        });
        EXPECT_EQ(track_script, nullptr) << script;
        EXPECT_EQ(count_error_lines(), lines + 1) << script;
        EXPECT_GE(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL) << script;
        EXPECT_LT(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL + MARGIN_NS) << script;
        EXPECT_EQ(last_error_line(), STOPPED_LINE);
        // Later hooks of the race find no script.
        run_tics(2);
        call_frame_handler();
        EXPECT_EQ(count_error_lines(), lines + 1) << script;
    }
    expect_race_recovers();
}

TEST_F(HostileScripts, GettersAndProxiesOnTheHookPathAreContained)
{
    for (const HookPathScript &c : HOOK_PATH_SCRIPTS) {
        ASSERT_TRUE(race_with(c.text)) << c.text;
        ASSERT_NE(track_script, nullptr) << c.text;
        run_tics(2);
        if (c.runs_out_of_time) {
            EXPECT_EQ(track_script, nullptr) << c.text;
        } else {
            ASSERT_NE(track_script, nullptr) << c.text;
        }
    }
    expect_race_recovers();
}

TEST_F(HostileScripts, ErrorsWhoseTextWillNotComeAreStoppedToo)
{
    // Turning a thrown value into text runs within the hook's budget.
    ASSERT_TRUE(race_with(LOOPING_TO_STRING_SCRIPT));
    long long spent = cpu_of([] { run_tics(1); });
    EXPECT_EQ(track_script, nullptr);
    EXPECT_LT(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL + MARGIN_NS);
    // A toString that throws leaves a fixed text.
    ASSERT_TRUE(race_with(THROWING_TO_STRING_SCRIPT));
    run_tics(1);
    ASSERT_NE(track_script, nullptr);
    EXPECT_STRNE(script_vm_message(track_script), "");
    expect_race_recovers();
}

TEST_F(HostileScripts, MemoryToTheCapIsRefusedAndTheCatchingLoopStopped)
{
    // Filling the heap is what this is about, not the time the sanitizer
    // build takes for it.
    script_load_budget_ms = 60000;
    // The hoard is kept; then a hook keeps catching the refusal.
    ASSERT_TRUE(race_with(HOARDING_SCRIPT));
    script_load_budget_ms = SCRIPT_LOAD_BUDGET_MS;
    ASSERT_NE(track_script, nullptr);
    EXPECT_LE(track_script->heap_bytes, (size_t)SCRIPT_HEAP_CAP);
    EXPECT_GT(track_script->heap_bytes, (size_t)SCRIPT_HEAP_CAP - (2 << 20));
    int refusals = 0;
    for (int i = 0; i < message_log.next_line; i++)
        refusals += strstr(message_log.lines[i], "javascript error: ") && strstr(message_log.lines[i], "alloc failed");
    EXPECT_EQ(refusals, 1);
    long long spent = cpu_of([] { run_tics(1); });
    EXPECT_EQ(track_script, nullptr);
    EXPECT_EQ(script_heap_bytes, 0);
    EXPECT_LT(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL + 2 * MARGIN_NS);
    expect_race_recovers();
}

// A script that fills its heap with nested arrays (found by fuzzing) stops
// within its budget, one collection of its full heap (under way when the
// budget ran out) and the heap's end (which frees the blocks and runs no
// collection), at load, in the tic hook, and in the tic hook with the heap
// held near its cap: with the game's heap and budgets, and with the fuzz
// target's. Before, every allocation the full heap refused ran ten
// collections, and the stop came seconds late.
TEST_F(HostileScripts, AScriptThatFillsItsHeapStopsSoonAfterItsBudget)
{
    struct {
        const char *name;
        size_t heap_cap;
        int load_ms, hook_ms;
    } limits[] = {
        {"the game's", SCRIPT_HEAP_CAP, SCRIPT_LOAD_BUDGET_MS, SCRIPT_HOOK_BUDGET_MS},
        {"the fuzz target's", 8 << 20, 100, 10},
    };
    // Left free for the hook, which fills it within a few hundred arrays.
    const size_t ROOM = 64 << 10;
    for (const auto &l : limits) {
        SCOPED_TRACE(l.name);
        script_heap_cap = l.heap_cap;
        script_load_budget_ms = l.load_ms;
        script_hook_budget_ms = l.hook_ms;
        const long long hook_ns = l.hook_ms * 1000000LL, load_ns = l.load_ms * 1000000LL;

        // The heap held near its cap: one compacting collection of it (the
        // most a refused allocation runs at a time) timed, and its end,
        // which runs none: it only frees the blocks.
        ASSERT_NO_FATAL_FAILURE(hold_heap_near_cap(ROOM));
        duk_context *ctx = heap();
        long long collection = cpu_of([ctx] { duk_gc(ctx, DUK_GC_COMPACT); });
        long long end = cpu_of([] { unload_track_script(); });
        EXPECT_LT(end, collection) << "the heap's end ran collections";
        EXPECT_EQ(script_heap_bytes, 0);
        const long long bound_ns = MARGIN_NS + collection + end;

        // Held near its cap again, the hook fills the rest.
        ASSERT_NO_FATAL_FAILURE(hold_heap_near_cap(ROOM));
        int mark = message_log.next_line;
        long long spent = cpu_of([] { run_tics(1); });
        EXPECT_EQ(track_script, nullptr);
        EXPECT_EQ(lines_since(mark), std::vector<std::string>{STOPPED_LINE});
        EXPECT_LT(spent, hook_ns + bound_ns) << "a collection took " << collection << " ns, the end " << end << " ns";
        EXPECT_EQ(script_heap_bytes, 0);

        // From an empty heap in the hook.
        ASSERT_TRUE(race_with(HEAP_FILLING_HOOK_SCRIPT));
        mark = message_log.next_line;
        spent = cpu_of([] { run_tics(1); });
        EXPECT_EQ(track_script, nullptr);
        EXPECT_EQ(lines_since(mark), std::vector<std::string>{STOPPED_LINE});
        EXPECT_LT(spent, hook_ns + bound_ns) << "a collection took " << collection << " ns, the end " << end << " ns";

        // At load. Refused before the budget ran out, its error leaves the
        // script loaded with the heap full, and the next tic stops it.
        long long reset = cpu_of([] { ASSERT_TRUE(race_with(GOOD_SCRIPT)); });
        mark = message_log.next_line;
        spent = cpu_of([] { ASSERT_TRUE(race_with(HEAP_FILLING_SCRIPT)); });
        std::vector<std::string> lines = lines_since(mark);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &line) { return line.rfind("javascript error: ", 0) == 0; }),
                  1);
        EXPECT_LT(spent, reset + load_ns + bound_ns) << "a collection took " << collection << " ns, the end " << end << " ns";
        if (track_script) {
            spent = cpu_of([] { run_tics(1); });
            EXPECT_LT(spent, hook_ns + bound_ns) << "a collection took " << collection << " ns, the end " << end << " ns";
        }
        unload_track_script();
        EXPECT_EQ(script_heap_bytes, 0);
    }
    script_heap_cap = SCRIPT_HEAP_CAP;
    script_load_budget_ms = SCRIPT_LOAD_BUDGET_MS;
    script_hook_budget_ms = SCRIPT_HOOK_BUDGET_MS;
    expect_race_recovers();
}

TEST_F(HostileScripts, ACatastrophicRegexpIsStopped)
{
    for (const char *script : REGEXP_SCRIPTS) {
        ASSERT_TRUE(race_with(script));
        long long spent = cpu_of([] { run_tics(1); });
        EXPECT_EQ(track_script, nullptr) << script;
        EXPECT_LT(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL + MARGIN_NS) << script;
    }
    expect_race_recovers();
}

TEST_F(HostileScripts, LongBuiltInsAreStopped)
{
    // A default sort compares as text: a string made for every comparison.
    ASSERT_TRUE(race_with(SORTING_SCRIPT));
    ASSERT_NE(track_script, nullptr);
    long long spent = cpu_of([] { run_tics(1); });
    EXPECT_EQ(track_script, nullptr);
    EXPECT_LT(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL + MARGIN_NS);

    // One call filling a large block runs to its end; what it would make
    // of the block afterwards is refused.
    ASSERT_TRUE(race_with(LONG_STRING_SCRIPT));
    spent = cpu_of([] { run_tics(1); });
    EXPECT_EQ(track_script, nullptr);
    EXPECT_LT(spent, 3000000000LL);
    expect_race_recovers();
}

TEST_F(HostileScripts, ArrayMethodsWalkingALengthOfNothingStopAtTheBudget)
{
    expect_built_ins_stopped(ARRAY_WALKS);
}

TEST_F(HostileScripts, ArrayMethodsMovingALengthOfNothingStopAtTheBudget)
{
    expect_built_ins_stopped(ARRAY_MOVES);
}

TEST_F(HostileScripts, TypedArraysFilledFromALengthOfNothingStopAtTheBudget)
{
    expect_built_ins_stopped(TYPED_ARRAY_LOOPS);
}

TEST_F(HostileScripts, LongSearchesMatchesCompilesAndEnumerationsStopAtTheBudget)
{
    expect_built_ins_stopped(STRING_LOOPS);
}

TEST_F(HostileScripts, LongBuiltInCallsAgainAndAgainStopAtTheBudget)
{
    expect_built_ins_stopped(REPEATED_CALLS);
}

TEST_F(HostileScripts, LongBuiltInCallsStopAtTheBudgetWhileNoOtherThreadGetsTheCpu)
{
    std::string why_not = why_threads_cannot_be_held();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    RUN_TEST_IN_FRESH_PROCESS();
    for (const BuiltInLoop &c : REPEATED_CALLS) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(race_with(built_in_in_tic_hook(c)));
        ASSERT_NE(track_script, nullptr);
        long long spent;
        {
            OtherThreadsHeldOff held_off;
            spent = cpu_of([] { run_tics(1); });
        }
        EXPECT_EQ(track_script, nullptr);
        EXPECT_GE(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL);
        EXPECT_LT(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL + MARGIN_NS);
    }
    expect_race_recovers();
}

// The budget is kept on the thread's CPU clock. An endless loop in a hook,
// where the engine checks the budget often, runs its whole budget of CPU
// time while a busy thread shares its processor; a budget kept on the wall
// clock would stop it at about half of that.
TEST_F(HostileScripts, AnEndlessLoopInAHookRunsItsWholeBudgetWhileAnotherThreadSharesItsProcessor)
{
    // The work pool is left at a count set, no longer fitted.
    RUN_TEST_IN_FRESH_PROCESS();
    // Long enough that the tic around the hook does not count.
    const long long budget_ns = 200 * 1000000LL;
    for (const char *script : {LOOPING_HOOK_SCRIPTS[0], LOOPING_HOOK_SCRIPTS[1]}) {
        SCOPED_TRACE(script);
        ASSERT_TRUE(race_with(script));
        ASSERT_NE(track_script, nullptr);
        script_hook_budget_ms = (int)(budget_ns / 1000000);
        long long spent, wall;
        {
            ProcessorShared shared(20 * budget_ns);
            auto started = std::chrono::steady_clock::now();
            spent = cpu_of([] {
                run_tics(1);
                call_frame_handler();
            });
            wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                       .count();
        }
        script_hook_budget_ms = SCRIPT_HOOK_BUDGET_MS;
        EXPECT_EQ(track_script, nullptr);
        EXPECT_GT(wall, spent * 3 / 2) << "the other thread did not share the processor";
        EXPECT_GE(spent, budget_ns);
        EXPECT_LT(spent, budget_ns + MARGIN_NS);
    }
    expect_race_recovers();
}

TEST_F(HostileScripts, BuiltInsStoppedBeforeStayStoppedAtTheBudget)
{
    expect_built_ins_stopped(STOPPED_BEFORE);
}

TEST_F(HostileScripts, TheSameBuiltInsOnAFewThousandElementsKeepWorking)
{
    const int n = 2000;
    std::vector<int> a(n);
    std::string joined, digits;
    for (int i = 0; i < n; i++) {
        a[i] = (i * 7919) % n;
        joined += (i ? "," : "") + std::to_string(a[i]);
        digits += std::to_string(a[i]);
    }
    int last = a[n - 1];
    long long where_max = std::find(a.begin(), a.end(), n - 1) - a.begin();
    std::vector<std::string> uses = {
        std::to_string((long long)n * (n - 1) / 2),
        std::to_string(2 * last),
        std::to_string((n + 2) / 3),
        "true",
        std::to_string((long long)n * (n - 1) / 2),
        std::to_string(n - 1),
        std::to_string(where_max) + " 0",
        "0 " + std::to_string(n - 1),
        "1 999",   // compared as text
        std::to_string(joined.size()),
        std::to_string(n),
        std::to_string(digits.size()),
        std::to_string(joined.find("," + std::to_string(last))) + " " +
            std::to_string(joined.rfind(std::to_string(a[0]) + ",")),
        std::to_string(last),
        std::to_string(last),
        std::to_string(n) + " " + std::to_string(last),
        std::to_string(n) + " " + std::to_string(last & 255),
        std::to_string(n),
        "100",
    };
    std::string expected;
    for (const std::string &use : uses)
        expected += (expected.empty() ? "" : "|") + use;

    int lines = count_error_lines();
    ASSERT_TRUE(race_with(ORDINARY_BUILT_INS_SCRIPT));
    ASSERT_NE(track_script, nullptr);
    EXPECT_EQ(text("at_load"), expected);
    // One use a tic. The sanitizer build takes several times the game's
    // time for some of them, and a busy machine more: what counts here is
    // that no check stops a script within its budget (the time is measured
    // in bench/script.cpp). One round of the uses is timed first, with room
    // to spare; the rounds after it have four times the slowest tic, and
    // 200 ms at least.
    const int round = (int)uses.size();
    script_hook_budget_ms = 60000;
    long long slowest_ns = 0;
    for (int t = 0; t < round; t++)
        slowest_ns = std::max(slowest_ns, cpu_of([] { run_tics(1); }));
    script_hook_budget_ms = (int)std::max(200LL, 4 * slowest_ns / 1000000 + 1);
    run_tics(128 - round);
    script_hook_budget_ms = SCRIPT_HOOK_BUDGET_MS;
    ASSERT_NE(track_script, nullptr);
    EXPECT_EQ(number("hooks"), 128.0);
    EXPECT_EQ(number("differ"), 0.0);
    EXPECT_EQ(count_error_lines(), lines);
    EXPECT_STREQ(script_vm_message(track_script), "");
}

TEST_F(HostileScripts, DeepRecursionEndsInAnError)
{
    for (const char *script : RECURSION_SCRIPTS) {
        int lines = count_error_lines();
        ASSERT_TRUE(race_with(script));
        ASSERT_NE(track_script, nullptr) << script;
        EXPECT_EQ(count_error_lines(), lines + 1) << script;
        EXPECT_NE(last_error_line().find("Error"), std::string::npos) << script << ": " << last_error_line();
        run_tics(2);   // the prelude's hooks
        EXPECT_STREQ(script_vm_message(track_script), "");
    }
    expect_race_recovers();
}

TEST_F(HostileScripts, LoopingFinalizersAreStoppedInsideAndOutsideHooks)
{
    // Dropped in a hook: the finalizer runs at once, within the hook's budget.
    ASSERT_TRUE(race_with(FINALIZER_IN_HOOK_SCRIPT));
    long long spent = cpu_of([] { run_tics(1); });
    EXPECT_EQ(track_script, nullptr);
    EXPECT_LT(spent, SCRIPT_HOOK_BUDGET_MS * 1000000LL + MARGIN_NS);

    // Still held when the script is unloaded: the heap's end gives it none.
    ASSERT_TRUE(race_with(FINALIZERS_HELD_SCRIPT));
    ASSERT_NE(track_script, nullptr);
    spent = cpu_of([] { unload_track_script(); });
    EXPECT_LT(spent, MARGIN_NS);
    EXPECT_EQ(script_heap_bytes, 0);
    expect_race_recovers();
}

TEST_F(HostileScripts, PathsOutsideTheGameDataAreRefusedAtOnce)
{
    audio_handle = open_readback_audio(0, 44100, 735);
    GameWindow *window = open_test_gl_window();
    ASSERT_NE(window, nullptr);
    std::string fifo = test_dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_game_asset("@inside.png");
    write_file(test_data_dir() + "x", "not a texture");
    ASSERT_TRUE(race_with(OUTSIDE_PATHS_SCRIPT));
    ASSERT_TRUE(run("r = names.map(function (n) { return kz.read_texture(n) + ',' + kz.add_sound(n); }).join(' ');"));
    std::string zeros;
    for (int i = 0; i < 9; i++)
        zeros += std::string(i ? " " : "") + "0,0";
    EXPECT_EQ(text("r"), zeros);
    // A fifo outside the data is never opened: opening it would wait for a
    // writer for good.
    auto started = std::chrono::steady_clock::now();
    for (const char *native : {"read_texture", "add_sound"}) {
        std::string code = std::string("r = kz.") + native + "('" + fifo + "');";
        ASSERT_TRUE(run(code)) << code;
        EXPECT_EQ(number("r"), 0.0) << code;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(script_sound_count, 0);
    // A game path still loads.
    ASSERT_TRUE(run("r = kz.read_texture('@inside.png');"));
    EXPECT_NE(number("r"), 0.0);
    unload_track_script();
    free_script_sounds();
    close_audio(audio_handle);
    audio_handle = 0;
    close_test_gl_window(window);
}
