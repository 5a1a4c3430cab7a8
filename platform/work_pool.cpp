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
// more as there are jobs left, so the caller pays for one wake-up.
// The lifecycle lock and signal are never destroyed and the helpers are
// detached, so that a process may exit while they wait. A forked child has
// none of its parent's helpers: it starts with a fresh lock and signal and
// no helpers (the fork waits for the lock, so no helper holds it then).
// One batch runs at a time: a caller that finds another thread's batch
// running runs its own jobs itself, in order; a change of the helper count
// waits for the running batch.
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
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

void (*work_pool_helper_wake_hook)(void);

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
std::atomic<uint32_t> caller_waiting{0};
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
        uint32_t count = ticket_count(current);
        void (*job)(void *, int) = batch_job.load(std::memory_order_relaxed);
        job(batch_context.load(std::memory_order_relaxed), (int)ticket_next(current));
        if (jobs_done.fetch_add(1, std::memory_order_seq_cst) + 1 == count &&
            caller_waiting.load(std::memory_order_seq_cst))
            wake_on_word(&jobs_done, 1);
        current = ticket.load(std::memory_order_acquire);
    }
}

void helper_main(uint32_t seen)
{
    for (;;) {
        if (stopping.load(std::memory_order_acquire))
            break;
        uint32_t generation = batch_word.load(std::memory_order_acquire);
        if (generation == seen) {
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
    caller_waiting.store(1, std::memory_order_seq_cst);
    for (;;) {
        uint32_t done = jobs_done.load(std::memory_order_seq_cst);
        if (done >= count)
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

}  // namespace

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
    caller_waiting.store(0);
}

// Registered once, before the pool's first lock is taken (by any thread).
void watch_forks(void)
{
    static const bool watching = pthread_atfork(lock_before_fork, unlock_after_fork, reset_in_child) == 0;
    (void)watching;
}

void *helper_thread(void *seen)
{
    helper_main((uint32_t)(uintptr_t)seen);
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
    void *seen = (void *)(uintptr_t)batch_word.load();
    for (; helpers_running < count; helpers_running++) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, helper_thread, seen) != 0) {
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

void run_work_batch(int count, void (*job)(void *context, int index), void *context)
{
    if (count <= 0)
        return;
    watch_forks();
    std::unique_lock<std::mutex> batch(batch_mutex, std::defer_lock);
    int helpers_wanted =
        count > 1 && count <= MOST_TICKET_JOBS && batch.try_lock() ? get_work_pool_threads() : 0;
    if (helpers_wanted > 0 && helpers_running < helpers_wanted)
        start_helpers(helpers_wanted);
    if (helpers_wanted == 0 || helpers_running == 0) {
        for (int i = 0; i < count; i++)
            job(context, i);
        return;
    }
    uint32_t generation = ++batch_serial;
    batch_job.store(job, std::memory_order_relaxed);
    batch_context.store(context, std::memory_order_relaxed);
    jobs_done.store(0, std::memory_order_relaxed);
    ticket.store(make_ticket(generation, (uint32_t)count, 0), std::memory_order_release);
    batch_word.store(generation, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) > 0)
        wake_on_word(&batch_word, 1);
    run_claimed_jobs(generation, false);
    // Only jobs a helper has begun are left.
    wait_for_running_jobs((uint32_t)count);
}
