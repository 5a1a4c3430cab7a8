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

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef RUTLINE_BUILD_TREE
#define RUTLINE_BUILD_TREE ""
#endif

namespace {

const int WAIT_SECONDS = 100;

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
    return pid;
}

}  // namespace

TEST(RunScript, TwoRunsAtOnceBuildInTurnAndStartOnWholeData)
{
    const char *source = getenv("RUTLINE_SOURCE_DIR");
    if (!source || !RUTLINE_BUILD_TREE[0] || gamedata_dir().empty())
        GTEST_SKIP() << "no source folder, build tree or generated data";
    // This test holds the tree's build lock first, as a build under way
    // would: both runs must wait for it before they build or start.
    std::string lock_path = std::string(RUTLINE_BUILD_TREE) + "/build.lock";
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0) << lock_path;
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const char *names[2] = {"first", "second"};
    pid_t runs[2];
    for (int i = 0; i < 2; i++)
        runs[i] = start_run_script(source, names[i]);
    bool waiting = false;
    for (int i = 0; i < WAIT_SECONDS * 100 && !waiting; i++) {
        waiting = flock_child_of(runs[0]) && flock_child_of(runs[1]);
        for (pid_t run : runs)
            ASSERT_NE(waitpid(run, nullptr, WNOHANG), run) << "a run ended before the build lock was free";
        if (!waiting)
            usleep(10000);
    }
    EXPECT_TRUE(waiting) << "the runs did not wait for the build lock";
    for (const char *name : names)
        EXPECT_FALSE(file_exists(program_home(name) + "lastlog.txt")) << name << " started while the tree was locked";
    close(lock);

    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(wait_exit_status(runs[i], WAIT_SECONDS), 0);
        std::string output;
        read_file(test_dir() + "/" + names[i] + "_output.txt", &output);
        std::vector<std::string> log = log_lines(program_home(names[i]) + "lastlog.txt");
        EXPECT_TRUE(has_line(log, "Start-up ended after race")) << output.substr(0, 3000);
        for (const std::string &line : log) {
            EXPECT_EQ(line.find("Can't load"), std::string::npos) << line;
            EXPECT_EQ(line.find("Can't open"), std::string::npos) << line;
        }
    }
}
