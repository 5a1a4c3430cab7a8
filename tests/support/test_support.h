// Helpers shared by the test programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/message_box.h"

// The scratch folder of the running test: every test gets a new one inside
// the process's temporary folder (removed at exit), with XDG_DATA_HOME at
// test_dir()/xdg and KZ_HOME at test_dir()/data, and starts as a process of
// its own would: the environment, working folder and file mask the test main
// set, and the search folders, file index, log, options and message line not
// yet built. State a suite touches beyond these, its fixture resets.
const std::string &test_dir();
std::string test_home_dir();   // $XDG_DATA_HOME/Rutline/ (not created)
std::string test_data_dir();   // $KZ_HOME/ (created)

// Whole-file helpers for fixtures. write_file creates parent folders.
bool write_file(const std::string &path, const std::string &bytes);
bool read_file(const std::string &path, std::string *bytes);
bool file_exists(const std::string &path);

// gzip-compress bytes with zlib (a standard gzip member).
std::string gzip_bytes(const std::string &bytes);

// A child process that has not ended by then is killed and fails the test;
// a heavier child is given a bound of its own (run_in_child,
// run_test_in_fresh_process). Each stays well within the time CTest allows
// the whole case (tests/CMakeLists.txt), so that the case says why it failed.
constexpr int CHILD_TIMEOUT_SECONDS = 60;

// Runs body in a forked child process (for process-wide state that is set up
// once, such as the log or the allocation checker). Returns the child's exit
// status (0 when body returned normally, -1 when it did not exit or was
// killed at the time-out) and, when stderr_text is given, what the child
// wrote to standard error. Refused (a test failure and -1) once this process
// has started its display (a window or GL context was opened): a child would
// share the display connection and the driver threads' locks. A test that
// forks starts with RUN_TEST_BEFORE_ANY_WINDOW().
int run_in_child(const std::function<void()> &body, std::string *stderr_text = nullptr,
                 int timeout_seconds = CHILD_TIMEOUT_SECONDS);

// Every program links the window layer, whose box is installed before main
// and waits for an answer. While one of these lives no box is installed
// (messages go to standard error); the one before is put back at its end.
struct NoMessageBox {
    void (*installed)(const char *title, const char *text) = message_box_hook;
    NoMessageBox() { set_message_box_hook(nullptr); }
    ~NoMessageBox() { set_message_box_hook(installed); }
    NoMessageBox(const NoMessageBox &) = delete;
    NoMessageBox &operator=(const NoMessageBox &) = delete;
};

// Runs the current test again, alone, in a fresh process of this test
// program (exec), where in_fresh_process() is true; a test calls this and
// returns when in_fresh_process() is false. Returns that process's exit
// status (0 when the test passed there, -1 when it was killed at the
// time-out or ran no test), its output in *output. When skipped is given, a
// test skipped there sets it (and returns 0); otherwise a skip is a failure.
int run_test_in_fresh_process(std::string *output = nullptr, int timeout_seconds = CHILD_TIMEOUT_SECONDS,
                              bool *skipped = nullptr);
bool in_fresh_process();

// The first line of a test of state the game sets up once per process and
// has no reset for (the allocation checker, read from KZ_CHECK_ALLOC at the
// first allocation): the test runs alone in a fresh process, and here only
// that process's result counts (a skip there is a skip here).
#define RUN_TEST_IN_FRESH_PROCESS()                                           \
    do {                                                                      \
        if (!in_fresh_process()) {                                            \
            std::string fresh_output;                                         \
            bool fresh_skipped = false;                                       \
            EXPECT_EQ(run_test_in_fresh_process(&fresh_output, CHILD_TIMEOUT_SECONDS, &fresh_skipped), 0) \
                << fresh_output;                                              \
            if (fresh_skipped)                                                \
                GTEST_SKIP() << "skipped in the fresh process";               \
            return;                                                           \
        }                                                                     \
    } while (0)

// 1 once this process has started its display (SDL video, which stays up
// until the process ends): forking is refused from then on.
bool display_started_in_this_process();

// The first line of a test that forks (run_in_child, run_with_file_limit):
// when an earlier test of this process opened a window, the test runs alone
// in a fresh process instead, where no display was started.
#define RUN_TEST_BEFORE_ANY_WINDOW()                                          \
    do {                                                                      \
        if (display_started_in_this_process())                                \
            RUN_TEST_IN_FRESH_PROCESS();                                      \
    } while (0)

// Runs body in a forked child whose files may grow to at most limit bytes
// (RLIMIT_FSIZE; SIGXFSZ ignored, so a write past it fails with EFBIG);
// limit 0 sets none. The child's exit status is body's result (0..255), -1
// when it did not exit or was killed at the time-out. Refused like
// run_in_child once the display was started: a body that needs GL opens its
// own window in the child of a process that has none.
int run_with_file_limit(long limit, const std::function<int()> &body);

// Every file under the folder whose name ends in the ending (recursively).
std::vector<std::string> files_ending_in(const std::string &folder, const std::string &ending);

// Ends a race fixture: the race, every bike, the physics world, the track,
// the shape cache, the catalogue and the track folder.
void free_race_world();

// Holds the work pool's helpers as each wakes for a batch, before it claims
// a job (as a busy machine holds a woken thread off the processors), until
// released; release lets them go, waits until none is held and removes the
// hold. wait_for_held_work_pool_helpers: 1 once at least count are held,
// 0 at the time-out.
void hold_work_pool_helpers();
void release_work_pool_helpers();
bool wait_for_held_work_pool_helpers(int count, int timeout_seconds = CHILD_TIMEOUT_SECONDS);
