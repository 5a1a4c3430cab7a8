// A small pool of helper threads for independent jobs of one batch: the
// caller runs jobs too and returns once every job of the batch is done.
// Jobs of a batch must not depend on each other or on their order.
#pragma once

#include <sched.h>

// The most helper threads the pool starts (besides the caller).
enum { WORK_POOL_THREAD_LIMIT = 7 };

// Runs job(context, i) for i from 0 to count - 1 and waits for all of them.
// The caller runs every job no helper has begun, so it never waits on a
// helper that has not started (one still asleep or not yet given a
// processor), only on jobs that are running. With no helpers (or count 1,
// or over a million jobs) everything runs on the caller in order, and so it
// does while another thread's batch runs. Jobs must not start batches.
void run_work_batch(int count, void (*job)(void *context, int index), void *context);
// The same batch left running while the caller goes on: the caller
// collects the jobs in index order with wait_for_work_job (running itself
// any job no helper has begun up to that one, and later ones while a
// helper still runs that one) and ends the batch with
// finish_work_batch, which waits for every job. 1 when the batch runs
// beside the caller; 0 when every job has already run here (no helpers,
// count 1, over 256 jobs, or a batch running on another thread or left
// running on this one), and then the other two calls are not made for it:
// with no batch of this thread's open they return at once, but with one
// open they act on that one (a finish would end it early). Between the
// start and the finish the caller starts no other batch of its own with
// helpers, leaves the helper count alone and does not fork (a forked child
// has no open batch, and the jobs not ended at the fork never run in it).
int start_work_batch(int count, void (*job)(void *context, int index), void *context);
// Returns once job index of the open batch has ended.
void wait_for_work_job(int index);
void finish_work_batch(void);
// The helper threads to use, 0 to WORK_POOL_THREAD_LIMIT (clamped), used
// as set whatever the load. A change waits for a batch running on another
// thread.
void set_work_pool_threads(int count);
// The default (as before any count is set): one fewer than the processors,
// within the limit, fitted to the load. Every quarter second of batches
// from one thread, the time that thread and the helpers waited for a
// processor and the idle time of the processors this process may use are
// read: while they wait long, half the helpers stop, down to one; while they hardly
// wait, helpers start again for the processors that stood idle (not in
// the 4 s after a halving). On a machine busy with other work the batches
// then run on the caller, with no helper that comes late or takes a
// processor its caller needs. Waits are shares of the wall time, so
// helpers that sleep between batches (the game's bursts of tics between
// frames) count as waiting little. A pool set to a count and then back to
// fit starts from its last fitted count.
void set_work_pool_threads_to_fit(void);
// The count set, or the default for a fitted pool.
int get_work_pool_threads(void);
// The helpers batches use now: the count set, or its fitted part.
int count_work_pool_helpers_in_use(void);
// One fewer than the usable processors, within the limit.
int default_work_pool_threads(void);
// Stops and joins the helpers (they start again on the next batch); waits
// for a batch running on another thread.
void stop_work_pool(void);

// The processors this process may run on: those of its affinity mask,
// within the processor quota of its control group; at least 1.
int count_usable_processors(void);
// The whole processors a quota allows, rounded up: a control group's
// "cpu.max" ("max 100000" or "250000 100000"), or its quota and period
// files; 0 when there is no limit or the text is not a quota.
int parse_cpu_max(const char *text);
int parse_cfs_quota(const char *quota_text, const char *period_text);

// The fitted helper count after a window in which the caller waited for a
// processor caller_delay_share of the time, the helpers on average
// helper_delay_share, and the processors this process may use stood
// idle_processors idle (in whole processors, summed); most is the
// default. Values that are not numbers leave the count as it was.
int fit_helper_count(int helpers, int most, double caller_delay_share, double helper_delay_share,
                     double idle_processors);
// One reading of the load, taken at a batch of a fitted pool: the
// monotonic time, the caller's thread and its wait for a processor so far,
// the idle ticks so far of the processors this process may use, and each
// running helper's thread and wait.
struct WorkPoolReading {
    long long wall_ns;
    long thread;                         // the caller's; 0: nothing read
    long long run_delay_ns;              // -1: not read
    long long idle_ticks;                // -1: not read
    long ticks_per_second;               // of idle_ticks
    long helper_thread[WORK_POOL_THREAD_LIMIT];          // 0: no helper at that index
    long long helper_delay_ns[WORK_POOL_THREAD_LIMIT];   // -1: not read
};
// The fit of a pool's helpers to the load: the count fitted, the reading
// that began the window, and until when no helper starts after a halving.
struct WorkPoolFit {
    int helpers;   // -1: as set, until a window is measured
    WorkPoolReading window_start;
    long long growth_held_until_ns;
};
// 1 when the fit's window has ended at now_ns (a quarter second after its
// reading): the next batch takes a reading.
int work_pool_fit_window_ended(const WorkPoolFit *fit, long long now_ns);
// The helpers of a fitted pool whose default is most, with reading taken
// when the window ended (null: none taken, the count as fitted last). The
// waits and the idle time over the window fit the count (fit_helper_count)
// and the reading begins the next window; a halving holds the count from
// growing for the 4 s after it. A reading without the caller's wait or the
// idle time gives the default; one of another caller thread, or whose
// counts went back, only begins the next window.
int fit_work_pool_to_reading(WorkPoolFit *fit, int most, const WorkPoolReading *reading);
// The run delay in nanoseconds from a "/proc/thread-self/schedstat" text
// ("cpu_time run_delay timeslices"); -1 when it is not there.
long long parse_run_delay(const char *schedstat);
// The idle and iowait ticks of the processors in the set, summed over the
// "cpuN" lines of a "/proc/stat" text; -1 when none of them is there.
long long sum_idle_ticks(const char *proc_stat, const cpu_set_t *processors);

// Called by a helper when it wakes for a batch, before it claims a job
// (null: none). Tests hold helpers back with it.
extern void (*work_pool_helper_wake_hook)(void);
// Batches whose latest gaps lie within this many nanoseconds of each other
// come steadily, and helpers watch for them (tests on a busy machine widen
// it; change it only while no batch runs).
enum : long long { WORK_POOL_WATCH_SPREAD_NS = 1000000 };
extern long long work_pool_watch_spread_ns;
