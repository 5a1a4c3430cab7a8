// The README's way to start the game, twice at once (two players on one
// machine): two "scripts/run.sh" against this build tree (already built,
// so their builds change nothing) take turns on the tree's build lock and
// then both start the game on whole data, ending at the end of the
// start-up.
#include "datagen/gamedata_fixture.h"
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef RUTLINE_BUILD_TREE
#define RUTLINE_BUILD_TREE ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Bounds for a busy machine, where one run's check of the packages, its
// build that changes nothing and the start-up of the sanitized game take
// a minute or more, and the second run builds only after the first. The
// test's own time limit (tests/CMakeLists.txt) is above their sum, so that
// a run that hangs fails here and says where it stood.
const std::chrono::seconds LOCK_WAIT_BOUND(60);
const std::chrono::seconds RUNS_BOUND(420);

// The pid of a running "flock" whose parent is pid, or 0.
pid_t flock_child_of(pid_t pid)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (dirent *entry = readdir(proc)) {
        char *end;
        long child = strtol(entry->d_name, &end, 10);
        if (*end || child <= 0)
            continue;
        std::string stat;
        if (!read_file(std::string("/proc/") + entry->d_name + "/stat", &stat))
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks, so from its end.
        size_t close = stat.rfind(')');
        size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        char state;
        long parent;
        if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == pid &&
            stat.substr(open + 1, close - open - 1) == "flock")
            found = (pid_t)child;
    }
    closedir(proc);
    return found;
}

pid_t start_run_script(const std::string &source, const std::string &name)
{
    std::string home = test_dir() + "/" + name + "_xdg";
    std::string output = test_dir() + "/" + name + "_output.txt";
    mkdir(home.c_str(), 0755);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A group of its own, so that its build steps go with it.
        setpgid(0, 0);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        setenv("RUTLINE_BUILD_DIR", RUTLINE_BUILD_TREE, 1);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("RUTLINE_SIGNAL_AT_STEP", "race", 1);
        unsetenv("KZ_HOME");
        unsetenv("VOKE_LOGFILE");
        std::string script = source + "/scripts/run.sh";
        execl("/bin/sh", "sh", script.c_str(), "--track", "tracks/cinder_hollow", "--width", "640", "--height",
              "480", (char *)nullptr);
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid);   // as the child does, whichever comes first
    return pid;
}

// The run's exit status (128 + the signal when killed by one), or -1 when
// it had not ended by the deadline.
int wait_exit_until(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() >= deadline)
            return -1;
        usleep(10000);
    }
}

std::string run_output(const char *name)
{
    std::string output;
    read_file(test_dir() + "/" + name + "_output.txt", &output);
    return output.size() > 3000 ? "..." + output.substr(output.size() - 3000) : output;
}

// Where a run that has not ended stands.
std::string run_stage(pid_t run, const char *name)
{
    if (flock_child_of(run))
        return "still waiting for the build lock";
    if (file_exists(program_home(name) + "lastlog.txt"))
        return "the game started and did not end";
    return "the game never started (setup or build)";
}

// The runs and the tree's build lock go with the test, whether it passes
// or not.
struct RunScript : testing::Test {
    int lock = -1;
    pid_t runs[2] = {0, 0};

    void TearDown() override
    {
        for (pid_t &run : runs)
            if (run > 0) {
                if (kill(-run, SIGKILL) != 0)
                    kill(run, SIGKILL);
                waitpid(run, nullptr, 0);
                run = 0;
            }
        if (lock >= 0)
            close(lock);
    }
};

}  // namespace

TEST_F(RunScript, TwoRunsAtOnceBuildInTurnAndStartOnWholeData)
{
    const char *source = getenv("RUTLINE_SOURCE_DIR");
    if (!source || !RUTLINE_BUILD_TREE[0] || gamedata_dir().empty())
        GTEST_SKIP() << "no source folder, build tree or generated data";
    // This test holds the tree's build lock first, as a build under way
    // would: both runs must wait for it before they build or start.
    std::string lock_path = std::string(RUTLINE_BUILD_TREE) + "/build.lock";
    lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0) << lock_path;
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const char *names[2] = {"first", "second"};
    for (int i = 0; i < 2; i++) {
        runs[i] = start_run_script(source, names[i]);
        ASSERT_GT(runs[i], 0) << "fork";
    }
    Clock::time_point give_up = Clock::now() + LOCK_WAIT_BOUND;
    bool waiting[2] = {false, false};
    while (!(waiting[0] && waiting[1]) && Clock::now() < give_up) {
        for (int i = 0; i < 2; i++) {
            waiting[i] = waiting[i] || flock_child_of(runs[i]);
            if (waitpid(runs[i], nullptr, WNOHANG) == runs[i]) {
                runs[i] = 0;
                FAIL() << names[i] << " ended before the build lock was free: " << run_output(names[i]);
            }
        }
        if (!(waiting[0] && waiting[1]))
            usleep(10000);
    }
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(waiting[i]) << names[i] << " never waited for the build lock within "
                                << LOCK_WAIT_BOUND.count() << " s: " << run_output(names[i]);
    for (const char *name : names)
        EXPECT_FALSE(file_exists(program_home(name) + "lastlog.txt")) << name << " started while the tree was locked";
    close(lock);
    lock = -1;

    give_up = Clock::now() + RUNS_BOUND;
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        int status = wait_exit_until(runs[i], give_up);
        if (status < 0) {
            ADD_FAILURE() << names[i] << " did not end within " << RUNS_BOUND.count()
                          << " s of the build lock's release: " << run_stage(runs[i], names[i]) << "\n"
                          << run_output(names[i]);
            continue;   // killed with its group at the end
        }
        runs[i] = 0;
        EXPECT_EQ(status, 0) << run_output(names[i]);
        std::vector<std::string> log = log_lines(program_home(names[i]) + "lastlog.txt");
        EXPECT_TRUE(has_line(log, "Start-up ended after race")) << run_output(names[i]);
        for (const std::string &line : log) {
            EXPECT_EQ(line.find("Can't load"), std::string::npos) << line;
            EXPECT_EQ(line.find("Can't open"), std::string::npos) << line;
        }
    }
}
