// The helper-thread pool. A batch is one 64-bit ticket: its generation, its
// job count and the next index to claim. Helpers and the caller claim a job
// by raising the index with a compare-and-swap of the whole ticket, so a
// helper that wakes late for a finished batch claims nothing of a newer one,
// and the caller takes every job no helper has begun. Once nothing is left
// to claim the caller waits for the running jobs: a short spin, then a sleep
// the last job's end wakes it from (never a yield, which on a busy processor
// can give the caller's turn away for a whole time slice).
// Helpers sleep on a futex word holding the latest generation; the caller
// wakes one, and the first helper to claim a job of the batch wakes as many
// more as there are jobs left, so the caller pays for one wake-up. When
// batches come steadily (the race tic's searches), helpers sleep until
// shortly before the next is due and then watch the word awake, yielding
// to any other thread that wants the processor; a caller that finds one
// watching wakes nobody.
// A batch may also be left running while its caller goes on and collects
// the jobs in order (the race tic makes each bike's contacts as its search
// ends); the caller holds the batch lock until it finishes the batch.
// The lifecycle lock and signal are never destroyed and the helpers are
// detached, so that a process may exit while they wait. A forked child has
// none of its parent's helpers: it starts with a fresh lock and signal and
// no helpers (the fork waits for the lock, so no helper holds it then).
// One batch runs at a time: a caller that finds another thread's batch
// running runs its own jobs itself, in order; a change of the helper count
// waits for the running batch.
// The default count is fitted to the load: a quarter second's waits for a
// processor (the caller's and the helpers') and the idle processors,
// read from /proc at a batch, stop or start helpers before it.
#include "platform/work_pool.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <ctime>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

void (*work_pool_helper_wake_hook)(void);
long long work_pool_watch_spread_ns = WORK_POOL_WATCH_SPREAD_NS;

namespace {

// Made in place (again in a forked child), never destroyed.
alignas(std::mutex) unsigned char mutex_room[sizeof(std::mutex)];
alignas(std::condition_variable) unsigned char leave_room[sizeof(std::condition_variable)];
alignas(std::mutex) unsigned char batch_room[sizeof(std::mutex)];
// Guards the helpers' starts and stops.
std::mutex &pool_mutex = *new (mutex_room) std::mutex;
std::condition_variable &helper_left = *new (leave_room) std::condition_variable;
// Held by the thread whose batch runs, and for changes of the helpers.
std::mutex &batch_mutex = *new (batch_room) std::mutex;
int helpers_running;
int helpers_alive;   // under pool_mutex: helpers that have not left
std::atomic<int> wanted_helpers{-1};   // not chosen yet
std::atomic<bool> fit_to_load{true};   // the default, fitted; false once a count is set
std::atomic<int> fitted_helpers{-1};   // -1: as set, until a window is measured
// Each running helper's thread id, by its index (0: not started yet).
std::atomic<long> helper_thread_ids[WORK_POOL_THREAD_LIMIT];
std::atomic<bool> stopping{false};

// The ticket: generation (high 24 bits), job count (20), next index (20).
const int TICKET_INDEX_BITS = 20;
const uint64_t TICKET_INDEX_MASK = (1u << TICKET_INDEX_BITS) - 1;
const uint32_t TICKET_GENERATION_MASK = (1u << 24) - 1;
const int MOST_TICKET_JOBS = (int)TICKET_INDEX_MASK;

uint64_t make_ticket(uint32_t generation, uint32_t count, uint32_t next)
{
    return ((uint64_t)(generation & TICKET_GENERATION_MASK) << (2 * TICKET_INDEX_BITS)) |
           ((uint64_t)count << TICKET_INDEX_BITS) | next;
}

uint32_t ticket_generation(uint64_t ticket)
{
    return (uint32_t)(ticket >> (2 * TICKET_INDEX_BITS));
}

uint32_t ticket_count(uint64_t ticket)
{
    return (uint32_t)((ticket >> TICKET_INDEX_BITS) & TICKET_INDEX_MASK);
}

uint32_t ticket_next(uint64_t ticket)
{
    return (uint32_t)(ticket & TICKET_INDEX_MASK);
}

std::atomic<uint64_t> ticket{0};
// The job and context of the batch: written before its ticket is
// published, and read only after a claim, which the next batch cannot
// overwrite before every job of this one has ended.
std::atomic<void (*)(void *, int)> batch_job{nullptr};
std::atomic<void *> batch_context{nullptr};
uint32_t batch_serial;   // under batch_mutex: the last generation published

// The futex words: the latest generation (helpers sleep on it) and the jobs
// of the running batch that have ended (the caller sleeps on it).
std::atomic<uint32_t> batch_word{0};
std::atomic<uint32_t> jobs_done{0};
std::atomic<int> sleepers{0};            // helpers asleep, or about to be, on batch_word
std::atomic<int> watchers{0};            // helpers watching batch_word awake
// When the last batch was published, and when after that the helpers
// watch for the next one (0: they sleep until woken).
std::atomic<int64_t> batch_posted_ns{0};
std::atomic<int64_t> watch_from_ns{0};
std::atomic<int64_t> watch_until_ns{0};
// The gaps between the latest batches (under batch_mutex).
const int GAP_HISTORY = 16;
int64_t batch_gaps[GAP_HISTORY];
int gap_count, gap_next;
// Batches are watched for when the latest gaps lie within
// work_pool_watch_spread_ns of each other: from WATCH_BEFORE_NS before the
// shortest to WATCH_AFTER_NS after the longest.
const int64_t WATCH_BEFORE_NS = 50000;
const int64_t WATCH_AFTER_NS = 100000;
// What the caller sleeps on jobs_done for: 0 nothing, ALL_JOBS the whole
// batch, or index + 1 for one job of an ordered batch.
std::atomic<uint32_t> caller_waiting{0};
const uint32_t ALL_JOBS = UINT32_MAX;
// Ordered batches: each job's generation once it has ended (a ticket's
// generation has 24 bits, so never JOB_NOT_ENDED).
const int ORDERED_JOB_LIMIT = 256;
const uint32_t JOB_NOT_ENDED = UINT32_MAX;
std::atomic<uint32_t> job_ended[ORDERED_JOB_LIMIT];
// The open ordered batch of the thread whose batch_open_here is set; that
// thread holds batch_mutex while it is open.
uint32_t open_generation;
int open_count;
thread_local bool batch_open_here;
std::atomic<uint32_t> fanned_out{0};     // the generation whose helpers were woken

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex words are plain words");

void wait_on_word(std::atomic<uint32_t> *word, uint32_t value)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_on_word(std::atomic<uint32_t> *word, int count)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

inline void relax_processor(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A helper that claimed the first job of its batch wakes sleeping helpers
// for the jobs still unclaimed, once a batch.
void fan_out(uint32_t generation, uint64_t claimed)
{
    int left = (int)(ticket_count(claimed) - ticket_next(claimed)) - 1;
    int asleep = sleepers.load(std::memory_order_seq_cst);
    if (left <= 0 || asleep <= 0 || fanned_out.exchange(generation) == generation)
        return;
    wake_on_word(&batch_word, left < asleep ? left : asleep);
}

// Runs the job a claim took (the ticket before its index was raised), and
// wakes the caller when it waits for this job or for the batch's last.
void run_claimed_job(uint32_t generation, uint64_t claimed)
{
    uint32_t count = ticket_count(claimed), index = ticket_next(claimed);
    void (*job)(void *, int) = batch_job.load(std::memory_order_relaxed);
    job(batch_context.load(std::memory_order_relaxed), (int)index);
    if (index < (uint32_t)ORDERED_JOB_LIMIT)
        job_ended[index].store(generation, std::memory_order_release);
    uint32_t ended = jobs_done.fetch_add(1, std::memory_order_seq_cst) + 1;
    uint32_t waiting = caller_waiting.load(std::memory_order_seq_cst);
    if (waiting && ((waiting == ALL_JOBS && ended == count) || waiting == index + 1))
        wake_on_word(&jobs_done, 1);
}

// Claims and runs jobs of the given generation (its ticket bits) until none
// is left. A helper wakes others after its first claim.
void run_claimed_jobs(uint32_t generation, bool helper)
{
    generation &= TICKET_GENERATION_MASK;
    uint64_t current = ticket.load(std::memory_order_acquire);
    bool first = helper;
    for (;;) {
        if (ticket_generation(current) != generation || ticket_next(current) >= ticket_count(current))
            return;
        if (!ticket.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            continue;
        if (first) {
            fan_out(generation, current);
            first = false;
        }
        run_claimed_job(generation, current);
        current = ticket.load(std::memory_order_acquire);
    }
}

int64_t monotonic_ns(void)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// Sleeps on the word while it holds value, until the given monotonic time.
void wait_on_word_until(std::atomic<uint32_t> *word, uint32_t value, int64_t until_ns)
{
    timespec until = {(time_t)(until_ns / 1000000000), (long)(until_ns % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_BITSET_PRIVATE, value, &until,
            nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Batches that come steadily (a tic's searches) are watched for: a helper
// sleeps until shortly before the next one is due, then watches the word a
// short while, so that the caller, who finds it awake, need not wake it
// (a wake-up costs the caller more than a small job).
bool watch_for_batch(uint32_t seen)
{
    int64_t posted = batch_posted_ns.load(std::memory_order_relaxed);
    int64_t from = watch_from_ns.load(std::memory_order_relaxed);
    int64_t until = posted + watch_until_ns.load(std::memory_order_relaxed);
    if (from <= 0)
        return false;
    from += posted;
    int64_t now = monotonic_ns();
    if (now > until)
        return false;
    if (now < from) {
        // Woken early by no batch (a signal, or a late wake-up meant for
        // the batch before), it sleeps again.
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        while (batch_word.load(std::memory_order_seq_cst) == seen && !stopping.load(std::memory_order_seq_cst) &&
               monotonic_ns() < from)
            wait_on_word_until(&batch_word, seen, from);
        sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
    watchers.fetch_add(1, std::memory_order_seq_cst);
    for (int spins = 0;; spins++) {
        if (batch_word.load(std::memory_order_acquire) != seen || stopping.load(std::memory_order_acquire))
            break;
        relax_processor();
        if ((spins & 63) == 63) {
            if (monotonic_ns() > until)
                break;
            // A busy processor's other threads go first.
            sched_yield();
        }
    }
    watchers.fetch_sub(1, std::memory_order_seq_cst);
    // Read after leaving the watchers: a batch the caller did not wake for
    // because this helper watched is seen here.
    return batch_word.load(std::memory_order_seq_cst) != seen || stopping.load(std::memory_order_seq_cst);
}

void helper_main(uint32_t seen, int index)
{
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    if (index >= 0 && index < WORK_POOL_THREAD_LIMIT)
        helper_thread_ids[index].store((long)syscall(SYS_gettid));
    for (;;) {
        if (stopping.load(std::memory_order_acquire))
            break;
        uint32_t generation = batch_word.load(std::memory_order_acquire);
        if (generation == seen) {
            if (watch_for_batch(seen))
                continue;
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            if (batch_word.load(std::memory_order_seq_cst) == seen && !stopping.load(std::memory_order_seq_cst))
                wait_on_word(&batch_word, seen);
            sleepers.fetch_sub(1, std::memory_order_seq_cst);
            continue;
        }
        seen = generation;
        if (work_pool_helper_wake_hook)
            work_pool_helper_wake_hook();
        run_claimed_jobs(generation, true);
    }
    std::lock_guard<std::mutex> lock(pool_mutex);
    helpers_alive--;
    helper_left.notify_all();
}

// Waits for the jobs of a batch that helpers still run.
void wait_for_running_jobs(uint32_t count)
{
    if (jobs_done.load(std::memory_order_acquire) >= count)
        return;
    // Running jobs are short: spin a little before sleeping.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (int spins = 0;; spins++) {
        if (jobs_done.load(std::memory_order_acquire) >= count)
            return;
        relax_processor();
        if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until)
            break;
    }
    caller_waiting.store(ALL_JOBS, std::memory_order_seq_cst);
    for (;;) {
        uint32_t done = jobs_done.load(std::memory_order_seq_cst);
        if (done >= count)
            break;
        wait_on_word(&jobs_done, done);
    }
    caller_waiting.store(0, std::memory_order_relaxed);
}

bool job_has_ended(uint32_t generation, int index)
{
    return job_ended[index].load(std::memory_order_acquire) == (generation & TICKET_GENERATION_MASK);
}

// Waits for one job of the open batch that a helper runs.
void wait_for_running_job(uint32_t generation, int index)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (int spins = 0;; spins++) {
        if (job_has_ended(generation, index))
            return;
        relax_processor();
        if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until)
            break;
    }
    caller_waiting.store((uint32_t)index + 1, std::memory_order_seq_cst);
    for (;;) {
        uint32_t done = jobs_done.load(std::memory_order_seq_cst);
        if (job_has_ended(generation, index))
            break;
        wait_on_word(&jobs_done, done);
    }
    caller_waiting.store(0, std::memory_order_relaxed);
}

// Reads a small text file whole; 0 when it cannot be read.
int read_small_file(const char *path, char *text, size_t room)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t length = 0;
    while (length + 1 < room) {
        ssize_t got = read(fd, text + length, room - 1 - length);
        if (got <= 0)
            break;
        length += (size_t)got;
    }
    close(fd);
    text[length] = '\0';
    return length > 0;
}

// Parses a whole non-negative decimal at the start of text; -1 when none.
long long parse_count(const char *text, const char **end)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9')
        return -1;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (value > LLONG_MAX / 10 - 10)
            return -1;
        value = value * 10 + (*p - '0');
    }
    if (end)
        *end = p;
    return value;
}

int whole_processors(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    long long whole = quota / period + (quota % period != 0);
    return whole > INT_MAX ? INT_MAX : (int)whole;
}

// The tightest quota along a cgroup path and its parents (cgroup v2).
int unified_cgroup_quota(const char *path)
{
    char folder[512], file[600], text[128];
    if (snprintf(folder, sizeof folder, "/sys/fs/cgroup%s", path) >= (int)sizeof folder)
        return 0;
    int tightest = 0;
    for (;;) {
        snprintf(file, sizeof file, "%s/cpu.max", folder);
        if (read_small_file(file, text, sizeof text)) {
            int quota = parse_cpu_max(text);
            if (quota > 0 && (tightest == 0 || quota < tightest))
                tightest = quota;
        }
        char *slash = strrchr(folder, '/');
        if (!slash || slash == folder + strlen("/sys/fs"))
            break;
        *slash = '\0';
    }
    return tightest;
}

// The quota of the cpu controller's group (cgroup v1).
int controller_cgroup_quota(const char *path)
{
    static const char *const mounts[] = {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"};
    for (const char *mount : mounts) {
        char file[600], quota[64], period[64];
        snprintf(file, sizeof file, "%s%s/cpu.cfs_quota_us", mount, path);
        if (!read_small_file(file, quota, sizeof quota))
            continue;
        snprintf(file, sizeof file, "%s%s/cpu.cfs_period_us", mount, path);
        if (!read_small_file(file, period, sizeof period))
            continue;
        return parse_cfs_quota(quota, period);
    }
    return 0;
}

// The processor quota of this process's control group; 0 when none.
int read_cgroup_quota(void)
{
    char text[4096];
    if (!read_small_file("/proc/self/cgroup", text, sizeof text))
        return 0;
    int tightest = 0;
    char *rest = nullptr;
    for (char *line = strtok_r(text, "\n", &rest); line; line = strtok_r(nullptr, "\n", &rest)) {
        // "id:controllers:path"
        char *first = strchr(line, ':');
        char *second = first ? strchr(first + 1, ':') : nullptr;
        if (!second || second[1] != '/' || strlen(second + 1) > 400)
            continue;
        *first = '\0';
        *second = '\0';
        const char *controllers = first + 1;
        int quota = 0;
        if (strcmp(line, "0") == 0 && controllers[0] == '\0') {
            quota = unified_cgroup_quota(strcmp(second + 1, "/") == 0 ? "" : second + 1);
        } else {
            char list[256];
            snprintf(list, sizeof list, ",%s,", controllers);
            if (strstr(list, ",cpu,"))
                quota = controller_cgroup_quota(strcmp(second + 1, "/") == 0 ? "" : second + 1);
        }
        if (quota > 0 && (tightest == 0 || quota < tightest))
            tightest = quota;
    }
    return tightest;
}

// Fitting the helpers to the load: each window, how long the caller and
// the helpers were ready to run but waited for a processor, and how long
// the processors this process may use stood idle.
const int64_t FIT_WINDOW_NS = 250000000;
// After halving, no helper starts again for this long: helpers stopped
// leave their processors idle, and starting them at once would swing the
// count down and up, stopping and starting threads every other window.
const int64_t FIT_GROWTH_HOLD_NS = 4000000000;
// The pool's own fit, under batch_mutex (fitted_helpers mirrors its count).
WorkPoolFit pool_fit = {-1, {}, 0};

long long read_run_delay(const char *path)
{
    char text[256];
    return read_small_file(path, text, sizeof text) ? parse_run_delay(text) : -1;
}

void read_load(WorkPoolReading *reading, int64_t now)
{
    static char stat_text[32768];
    cpu_set_t set;
    reading->wall_ns = now;
    reading->thread = (long)syscall(SYS_gettid);
    reading->run_delay_ns = read_run_delay("/proc/thread-self/schedstat");
    reading->idle_ticks = -1;
    if (sched_getaffinity(0, sizeof set, &set) == 0 &&
        read_small_file("/proc/stat", stat_text, sizeof stat_text))
        reading->idle_ticks = sum_idle_ticks(stat_text, &set);
    reading->ticks_per_second = sysconf(_SC_CLK_TCK);
    for (int i = 0; i < WORK_POOL_THREAD_LIMIT; i++) {
        long thread = i < helpers_running ? helper_thread_ids[i].load() : 0;
        char path[64];
        snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", thread);
        reading->helper_thread[i] = thread;
        reading->helper_delay_ns[i] = thread > 0 ? read_run_delay(path) : -1;
    }
}

// The helpers for a batch of a fitted pool whose default is most.
int helpers_fitted_to_load(int most)
{
    int64_t now = monotonic_ns();
    WorkPoolReading reading;
    bool due = work_pool_fit_window_ended(&pool_fit, now);
    if (due)
        read_load(&reading, now);
    fitted_helpers = fit_work_pool_to_reading(&pool_fit, most, due ? &reading : nullptr);
    return fitted_helpers;
}

}  // namespace

int work_pool_fit_window_ended(const WorkPoolFit *fit, long long now_ns)
{
    return now_ns - fit->window_start.wall_ns >= FIT_WINDOW_NS;
}

int fit_work_pool_to_reading(WorkPoolFit *fit, int most, const WorkPoolReading *reading)
{
    if (fit->helpers < 0 || fit->helpers > most)
        fit->helpers = most;
    if (!reading)
        return fit->helpers;
    const WorkPoolReading &last = fit->window_start;
    if (reading->thread == 0 || reading->run_delay_ns < 0 || reading->idle_ticks < 0 ||
        reading->ticks_per_second <= 0) {
        fit->helpers = most;   // nothing to go by: as set
        fit->window_start = WorkPoolReading{};
        fit->window_start.wall_ns = reading->wall_ns;
        return fit->helpers;
    }
    if (last.thread == reading->thread && reading->run_delay_ns >= last.run_delay_ns &&
        reading->idle_ticks >= last.idle_ticks && reading->wall_ns > last.wall_ns) {
        double seconds = (double)(reading->wall_ns - last.wall_ns) * 1e-9;
        double caller = (double)(reading->run_delay_ns - last.run_delay_ns) * 1e-9 / seconds;
        double idle = (double)(reading->idle_ticks - last.idle_ticks) / (double)reading->ticks_per_second / seconds;
        // The helpers' mean, over those running through the window.
        double helpers = 0.0;
        int measured = 0;
        for (int i = 0; i < WORK_POOL_THREAD_LIMIT; i++)
            if (reading->helper_thread[i] > 0 && reading->helper_thread[i] == last.helper_thread[i] &&
                reading->helper_delay_ns[i] >= 0 && last.helper_delay_ns[i] >= 0 &&
                reading->helper_delay_ns[i] >= last.helper_delay_ns[i]) {
                helpers += (double)(reading->helper_delay_ns[i] - last.helper_delay_ns[i]) * 1e-9 / seconds;
                measured++;
            }
        helpers = measured > 0 ? helpers / measured : 0.0;
        int before = fit->helpers;
        int fitted = fit_helper_count(before, most, caller, helpers, idle);
        if (fitted < before)
            fit->growth_held_until_ns = reading->wall_ns + FIT_GROWTH_HOLD_NS;
        else if (fitted > before && reading->wall_ns < fit->growth_held_until_ns)
            fitted = before;
        fit->helpers = fitted;
    }
    fit->window_start = *reading;
    return fit->helpers;
}

// Halved while the caller waits for a processor over a tenth of the time,
// or the helpers over half of it (a busy processor runs its other threads
// and the helpers come late), down to one: the caller takes back whatever
// a late helper has not begun, and one helper still paid its way beside
// other work. Grown by the idle processors (three quarters idle counts as
// one) while both hardly wait.
int fit_helper_count(int helpers, int most, double caller_delay_share, double helper_delay_share,
                     double idle_processors)
{
    most = most < 0 ? 0 : most > WORK_POOL_THREAD_LIMIT ? WORK_POOL_THREAD_LIMIT : most;
    helpers = helpers < 0 ? 0 : helpers > most ? most : helpers;
    if (!(caller_delay_share >= 0.0) || !(helper_delay_share >= 0.0) || !(idle_processors >= 0.0))
        return helpers;
    if (caller_delay_share > 0.10 || helper_delay_share > 0.5)
        return helpers > 1 ? helpers / 2 : helpers;
    if (caller_delay_share < 0.05 && helper_delay_share < 0.25) {
        double room = idle_processors + 0.25;
        int more = room >= (double)most ? most : (int)room;
        helpers = helpers + more > most ? most : helpers + more;
    }
    return helpers;
}

long long parse_run_delay(const char *schedstat)
{
    if (!schedstat)
        return -1;
    const char *end;
    if (parse_count(schedstat, &end) < 0 || (*end != ' ' && *end != '\t'))
        return -1;
    return parse_count(end, nullptr);
}

long long sum_idle_ticks(const char *proc_stat, const cpu_set_t *processors)
{
    if (!proc_stat || !processors)
        return -1;
    long long total = 0;
    bool found = false;
    for (const char *line = proc_stat; strncmp(line, "cpu", 3) == 0;) {
        const char *p = line + 3;
        long long cpu = *p >= '0' && *p <= '9' ? parse_count(p, &p) : -1;
        if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET((int)cpu, processors)) {
            long long field[5];   // user nice system idle iowait
            int fields = 0;
            while (fields < 5 && (field[fields] = parse_count(p, &p)) >= 0)
                fields++;
            if (fields == 5 && field[3] <= LLONG_MAX / 4 - total && field[4] <= LLONG_MAX / 4 - total) {
                total += field[3] + field[4];
                found = true;
            }
        }
        const char *next = strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    return found ? total : -1;
}

int parse_cpu_max(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (strncmp(p, "max", 3) == 0)
        return 0;
    const char *end;
    long long quota = parse_count(p, &end);
    if (quota < 0)
        return 0;
    long long period = 100000;   // the kernel's default when only the quota is written
    if (*end == ' ' || *end == '\t')
        period = parse_count(end, nullptr);
    else if (*end != '\0' && *end != '\n')
        return 0;
    return whole_processors(quota, period);
}

int parse_cfs_quota(const char *quota_text, const char *period_text)
{
    if (!quota_text || !period_text)
        return 0;
    const char *p = quota_text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '-')
        return 0;   // -1: no limit
    return whole_processors(parse_count(p, nullptr), parse_count(period_text, nullptr));
}

int count_usable_processors(void)
{
    int processors = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        processors = CPU_COUNT(&set);
    if (processors <= 0)
        processors = (int)std::thread::hardware_concurrency();
    int quota = read_cgroup_quota();
    if (quota > 0 && (processors <= 0 || quota < processors))
        processors = quota;
    return processors > 0 ? processors : 1;
}

int default_work_pool_threads(void)
{
    int helpers_wanted = count_usable_processors() - 1;
    return helpers_wanted < 0 ? 0 : helpers_wanted < WORK_POOL_THREAD_LIMIT ? helpers_wanted
                                                                            : WORK_POOL_THREAD_LIMIT;
}

namespace {

void lock_before_fork(void)
{
    pool_mutex.lock();
}

void unlock_after_fork(void)
{
    pool_mutex.unlock();
}

// The child: the parent's helpers are not there.
void reset_in_child(void)
{
    new (mutex_room) std::mutex;
    new (leave_room) std::condition_variable;
    new (batch_room) std::mutex;
    helpers_running = 0;
    helpers_alive = 0;
    stopping.store(false);
    sleepers.store(0);
    watchers.store(0);
    caller_waiting.store(0);
    open_generation = 0;
    open_count = 0;
    batch_open_here = false;
}

// Registered once, before the pool's first lock is taken (by any thread).
void watch_forks(void)
{
    static const bool watching = pthread_atfork(lock_before_fork, unlock_after_fork, reset_in_child) == 0;
    (void)watching;
}

// The argument: the generation seen at the start, and the helper's index
// in the high half.
static_assert(sizeof(uintptr_t) >= 8, "a helper's start value holds two 32-bit halves");
void *helper_thread(void *start)
{
    uintptr_t value = (uintptr_t)start;
    helper_main((uint32_t)value, (int)(value >> 32));
    return nullptr;
}

// Starts helpers up to count; a thread the system refuses lowers the number
// wanted to those running, so that later batches do not ask again. Under
// batch_mutex.
void start_helpers(int count)
{
    watch_forks();
    std::lock_guard<std::mutex> lock(pool_mutex);
    stopping.store(false);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        wanted_helpers = helpers_running;
        return;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    uintptr_t seen = batch_word.load();
    for (; helpers_running < count; helpers_running++) {
        pthread_t thread;
        helper_thread_ids[helpers_running].store(0);
        void *start = (void *)(seen | (uintptr_t)helpers_running << 32);
        if (pthread_create(&thread, &attributes, helper_thread, start) != 0) {
            wanted_helpers = helpers_running;
            break;
        }
        helpers_alive++;
    }
    pthread_attr_destroy(&attributes);
}

// Under batch_mutex.
void stop_helpers(void)
{
    std::unique_lock<std::mutex> lock(pool_mutex);
    stopping.store(true, std::memory_order_seq_cst);
    batch_word.store(++batch_serial, std::memory_order_seq_cst);   // no sleeper waits on the old word
    wake_on_word(&batch_word, INT_MAX);
    helper_left.wait(lock, [] { return helpers_alive == 0; });
    helpers_running = 0;
    for (auto &id : helper_thread_ids)
        id.store(0);
    stopping.store(false);
}

}  // namespace

void stop_work_pool(void)
{
    watch_forks();
    std::lock_guard<std::mutex> batch(batch_mutex);
    stop_helpers();
}

void set_work_pool_threads(int count)
{
    count = count < 0 ? 0 : count > WORK_POOL_THREAD_LIMIT ? WORK_POOL_THREAD_LIMIT : count;
    watch_forks();
    std::lock_guard<std::mutex> batch(batch_mutex);
    if (count < helpers_running)
        stop_helpers();
    wanted_helpers.store(count);
    fit_to_load.store(false);
}

void set_work_pool_threads_to_fit(void)
{
    int count = default_work_pool_threads();
    watch_forks();
    std::lock_guard<std::mutex> batch(batch_mutex);
    if (count < helpers_running)
        stop_helpers();
    wanted_helpers.store(count);
    fit_to_load.store(true);   // as fitted last: the load has not gone away
}

int count_work_pool_helpers_in_use(void)
{
    int wanted = get_work_pool_threads();
    int fitted = fitted_helpers.load();
    if (!fit_to_load.load() || fitted < 0)
        return wanted;
    return fitted < wanted ? fitted : wanted;
}

int get_work_pool_threads(void)
{
    int wanted = wanted_helpers.load();
    if (wanted >= 0)
        return wanted;
    int expected = -1;
    wanted_helpers.compare_exchange_strong(expected, default_work_pool_threads());
    return wanted_helpers.load();
}

// Takes the batch lock and the helpers for a batch of count jobs; false
// when its jobs are to run on the caller alone (then the lock is not held).
bool take_helpers(std::unique_lock<std::mutex> *batch, int count)
{
    // A thread with its own batch open already holds the lock.
    if (count <= 1 || count > MOST_TICKET_JOBS || batch_open_here || !batch->try_lock())
        return false;
    int helpers_wanted = get_work_pool_threads();
    if (fit_to_load.load() && helpers_wanted > 0)
        helpers_wanted = helpers_fitted_to_load(helpers_wanted);
    if (helpers_running > helpers_wanted)
        stop_helpers();
    if (helpers_wanted > 0 && helpers_running < helpers_wanted)
        start_helpers(helpers_wanted);
    if (helpers_wanted == 0 || helpers_running == 0) {
        batch->unlock();
        return false;
    }
    return true;
}

// Sets the watch for the batch after this one from the latest gaps.
void note_batch_time(int64_t now)
{
    int64_t last = batch_posted_ns.load(std::memory_order_relaxed);
    if (last > 0) {
        batch_gaps[gap_next] = now - last;
        gap_next = (gap_next + 1) % GAP_HISTORY;
        if (gap_count < GAP_HISTORY)
            gap_count++;
    }
    int64_t shortest = INT64_MAX, longest = 0;
    for (int i = 0; i < gap_count; i++) {
        shortest = batch_gaps[i] < shortest ? batch_gaps[i] : shortest;
        longest = batch_gaps[i] > longest ? batch_gaps[i] : longest;
    }
    bool steady = gap_count == GAP_HISTORY && longest - shortest <= work_pool_watch_spread_ns;
    watch_from_ns.store(steady ? shortest - WATCH_BEFORE_NS : 0, std::memory_order_relaxed);
    watch_until_ns.store(steady ? longest + WATCH_AFTER_NS : 0, std::memory_order_relaxed);
    batch_posted_ns.store(now, std::memory_order_relaxed);
}

// Publishes a batch to the helpers; under batch_mutex.
uint32_t publish_batch(int count, void (*job)(void *context, int index), void *context)
{
    uint32_t generation = ++batch_serial;
    batch_job.store(job, std::memory_order_relaxed);
    batch_context.store(context, std::memory_order_relaxed);
    jobs_done.store(0, std::memory_order_relaxed);
    for (int i = 0; i < count && i < ORDERED_JOB_LIMIT; i++)
        job_ended[i].store(JOB_NOT_ENDED, std::memory_order_relaxed);
    note_batch_time(monotonic_ns());
    ticket.store(make_ticket(generation, (uint32_t)count, 0), std::memory_order_release);
    batch_word.store(generation, std::memory_order_seq_cst);
    // A watching helper takes the first job and wakes sleepers for the rest.
    if (sleepers.load(std::memory_order_seq_cst) > 0 && watchers.load(std::memory_order_seq_cst) == 0)
        wake_on_word(&batch_word, 1);
    return generation;
}

void run_work_batch(int count, void (*job)(void *context, int index), void *context)
{
    if (count <= 0)
        return;
    watch_forks();
    std::unique_lock<std::mutex> batch(batch_mutex, std::defer_lock);
    if (!take_helpers(&batch, count)) {
        for (int i = 0; i < count; i++)
            job(context, i);
        return;
    }
    uint32_t generation = publish_batch(count, job, context);
    run_claimed_jobs(generation, false);
    // Only jobs a helper has begun are left.
    wait_for_running_jobs((uint32_t)count);
}

int start_work_batch(int count, void (*job)(void *context, int index), void *context)
{
    if (count <= 0)
        return 0;
    watch_forks();
    std::unique_lock<std::mutex> batch(batch_mutex, std::defer_lock);
    if (count > ORDERED_JOB_LIMIT || !take_helpers(&batch, count)) {
        run_work_batch(count, job, context);
        return 0;
    }
    open_generation = publish_batch(count, job, context);
    open_count = count;
    batch_open_here = true;
    batch.release();   // held until finish_work_batch
    return 1;
}

void wait_for_work_job(int index)
{
    if (!batch_open_here || index < 0 || index >= open_count)
        return;
    uint32_t generation = open_generation & TICKET_GENERATION_MASK;
    // Jobs no helper has begun run here, in order: those up to this one,
    // then later ones while a helper still runs this one (a helper that
    // lost its processor may hold it a while).
    uint64_t current = ticket.load(std::memory_order_acquire);
    while (!job_has_ended(generation, index) && ticket_generation(current) == generation &&
           ticket_next(current) < ticket_count(current)) {
        if (ticket.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            run_claimed_job(generation, current);
            current = ticket.load(std::memory_order_acquire);
        }
    }
    if (!job_has_ended(generation, index))
        wait_for_running_job(generation, index);
}

void finish_work_batch(void)
{
    if (!batch_open_here)
        return;
    run_claimed_jobs(open_generation, false);
    wait_for_running_jobs((uint32_t)open_count);
    open_generation = 0;
    open_count = 0;
    batch_open_here = false;
    batch_mutex.unlock();
}
