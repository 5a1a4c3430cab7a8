// Helpers shared by the test programs and the main() of every test program.
#include "support/test_support.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bike/bike_create.h"
#include "bike/bike_state.h"
#include "bike/physics_world.h"
#include "bike/shape.h"
#include "core/file.h"
#include "core/message.h"
#include "platform/log.h"
#include "platform/work_pool.h"
#include "race/race_control.h"
#include "track/track.h"

static std::string g_process_dir;   // the process's folder, removed at exit
static std::string g_test_dir;      // the running test's folder inside it
static pid_t g_owner_pid;   // forked children must not remove the folder

const std::string &test_dir() { return g_test_dir; }
std::string test_home_dir() { return g_test_dir + "/xdg/Rutline/"; }
std::string test_data_dir() { return g_test_dir + "/data/"; }

static void make_parents(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

bool write_file(const std::string &path, const std::string &bytes)
{
    make_parents(path);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

bool read_file(const std::string &path, std::string *bytes)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes->clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes->append(buf, n);
    fclose(f);
    return true;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string gzip_bytes(const std::string &bytes)
{
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    std::string out(deflateBound(&zs, bytes.size()) + 64, '\0');
    zs.next_in = (Bytef *)bytes.data();
    zs.avail_in = (uInt)bytes.size();
    zs.next_out = (Bytef *)out.data();
    zs.avail_out = (uInt)out.size();
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}

// Waits for the child until the deadline, on the clock: a busy machine
// stretches each pause, not the bound. Kills it then and fails the test.
static int wait_for_child(pid_t pid, int timeout_seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "the child process did not end within " << timeout_seconds << " s: killed";
            return -1;
        }
        usleep(10000);
    }
}

bool display_started_in_this_process()
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

// A forked child of a process with a display shares its connection to the
// X server: what the child sends there garbles the parent's stream.
static bool fork_allowed()
{
    if (!display_started_in_this_process())
        return true;
    ADD_FAILURE() << "no fork once this process has started its display: "
                     "begin the test with RUN_TEST_BEFORE_ANY_WINDOW()";
    return false;
}

int run_in_child(const std::function<void()> &body, std::string *stderr_text, int timeout_seconds)
{
    if (!fork_allowed())
        return -1;
    static int child_number;
    std::string capture = g_test_dir + "/child-stderr-" + std::to_string(child_number++);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (FILE *f = freopen(capture.c_str(), "w", stderr))
            setvbuf(f, nullptr, _IONBF, 0);
        body();
        fflush(nullptr);
        _exit(0);
    }
    int status = wait_for_child(pid, timeout_seconds);
    if (stderr_text && !read_file(capture, stderr_text))
        stderr_text->clear();
    return status;
}

static const char FRESH_PROCESS_VARIABLE[] = "RUTLINE_FRESH_TEST_PROCESS";

bool in_fresh_process()
{
    return getenv(FRESH_PROCESS_VARIABLE) != nullptr;
}

int run_test_in_fresh_process(std::string *output, int timeout_seconds, bool *skipped)
{
    if (skipped)
        *skipped = false;
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        ADD_FAILURE() << "no test is running";
        return -1;
    }
    static int child_number;
    std::string capture = g_test_dir + "/fresh-output-" + std::to_string(child_number++);
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find this test program";
        return -1;
    }
    self[length] = 0;
    // Everything the child needs is made before the fork: between fork and
    // exec it only moves descriptors, since other threads' locks may be held.
    int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        ADD_FAILURE() << "cannot open " << capture;
        return -1;
    }
    std::vector<std::string> environment_text;
    for (char **entry = environ; *entry; entry++)
        environment_text.push_back(*entry);
    environment_text.push_back(std::string(FRESH_PROCESS_VARIABLE) + "=1");
    std::vector<char *> environment;
    for (std::string &entry : environment_text)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    char *arguments[] = {self, filter.data(), nullptr};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        execve(self, arguments, environment.data());
        _exit(127);
    }
    close(out);
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    int status = wait_for_child(pid, timeout_seconds);
    std::string text;
    read_file(capture, &text);
    if (output)
        *output = text;
    // A test skipped there is skipped here; a filter that ran no test would
    // pass without testing anything.
    if (status == 0 && skipped && text.find("[  SKIPPED ] 1 test,") != std::string::npos) {
        *skipped = true;
        return 0;
    }
    if (status == 0 && text.find("[  PASSED  ] 1 test.") == std::string::npos) {
        ADD_FAILURE() << "the fresh process did not run the test:\n" << text;
        return -1;
    }
    return status;
}

int run_with_file_limit(long limit, const std::function<int()> &body)
{
    if (!fork_allowed())
        return -1;
    static int child_number;
    std::string capture = g_test_dir + "/limited-stderr-" + std::to_string(child_number++);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (FILE *f = freopen(capture.c_str(), "w", stderr))
            setvbuf(f, nullptr, _IONBF, 0);
        if (limit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit bound = {(rlim_t)limit, (rlim_t)limit};
            if (setrlimit(RLIMIT_FSIZE, &bound) != 0)
                _exit(255);
        }
        int result = body();
        fflush(nullptr);
        _exit(result & 255);
    }
    return wait_for_child(pid, CHILD_TIMEOUT_SECONDS);
}

std::vector<std::string> files_ending_in(const std::string &folder, const std::string &ending)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string name = it->path().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            found.push_back(name);
    }
    return found;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

static void remove_folder(const std::string &folder)
{
    if (!folder.empty() && getpid() == g_owner_pid && !getenv("RUTLINE_KEEP_TEST_DIR"))
        nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

static void remove_test_dir()
{
    remove_folder(g_process_dir);
}

// What every test starts from, as a process of its own would: the
// environment, working folder and file mask the test main left, a scratch
// folder of its own with empty home and data folders, and the game's
// process-wide state that reads them (search folders, file index, log,
// options, message line) not yet built.
static std::vector<std::string> g_environment;   // "NAME=value"
static std::string g_start_folder;
static mode_t g_file_mask;

static std::string variable_name(const std::string &entry)
{
    return entry.substr(0, entry.find('='));
}

static void restore_environment()
{
    std::vector<std::string> names;
    for (char **entry = environ; *entry; entry++)
        names.push_back(variable_name(*entry));
    for (const std::string &name : names) {
        bool kept = false;
        for (const std::string &entry : g_environment)
            kept = kept || variable_name(entry) == name;
        if (!kept)
            unsetenv(name.c_str());
    }
    for (const std::string &entry : g_environment) {
        std::string name = variable_name(entry);
        std::string value = entry.substr(name.size() + 1);
        const char *now = getenv(name.c_str());
        if (!now || value != now)
            setenv(name.c_str(), value.c_str(), 1);
    }
}

static void make_test_folders(const std::string &folder)
{
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/xdg").c_str(), 0755);
    mkdir((folder + "/data").c_str(), 0755);
    setenv("XDG_DATA_HOME", (folder + "/xdg").c_str(), 1);
    setenv("KZ_HOME", (folder + "/data").c_str(), 1);
}

static void reset_process_state()
{
    if (chdir(g_start_folder.c_str()) != 0)
        perror(g_start_folder.c_str());
    umask(g_file_mask);
    restore_environment();
    reset_file_layer();
    reset_log();
    forget_voke_options();
    memset(&message_log, 0, sizeof message_log);
}

class CleanTestState : public testing::EmptyTestEventListener {
    int serial = 0;

    void OnTestStart(const testing::TestInfo &) override
    {
        reset_process_state();
        g_test_dir = g_process_dir + "/" + std::to_string(++serial);
        make_test_folders(g_test_dir);
    }

    void OnTestEnd(const testing::TestInfo &) override
    {
        reset_process_state();
        remove_folder(g_test_dir);
        g_test_dir = g_process_dir;
        make_test_folders(g_test_dir);
    }
};

// The settings CTest gives every case ("NAME=value"), for a program run by
// hand.
static const char *const ctest_settings[] = {
#include "test_environment.inc"
};

// The leak check at exit passes over the leaks of third-party libraries in a
// test program run by hand as under CTest; LSAN_OPTIONS still overrides. Read
// while the sanitizer starts, before its shadow memory is there: a constant,
// no reads of instrumented globals.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_options()
{
    return RUT_LSAN_OPTIONS;
}

int main(int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/rutline-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 2;
    }
    g_process_dir = g_test_dir = buf.data();
    g_owner_pid = getpid();
    make_test_folders(g_test_dir);
    // A program run by hand starts with the settings CTest gives every case,
    // where the shell has not set them (the game data once it is made).
    for (const char *item : ctest_settings) {
        std::string setting = item;
        size_t equals = setting.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = setting.substr(0, equals), value = setting.substr(equals + 1);
        if (name == "RUTLINE_GAMEDATA" && access(value.c_str(), F_OK) != 0)
            continue;
        setenv(name.c_str(), value.c_str(), 0);
    }
    // Settings of the developer's shell must not leak into tests.
    unsetenv("VOKE_LOGFILE");
    unsetenv("VOKE_LOGFILE_FLAGS");
    unsetenv("VOKE_OPTIONS");
    unsetenv("KZ_CHECK_ALLOC");
    atexit(remove_test_dir);

    for (char **entry = environ; *entry; entry++)
        g_environment.push_back(*entry);
    char *folder = getcwd(nullptr, 0);
    g_start_folder = folder ? folder : "/";
    free(folder);
    g_file_mask = umask(0);
    umask(g_file_mask);

    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new CleanTestState);
    return RUN_ALL_TESTS();
}

void free_race_world()
{
    end_race();
    for (BikeState &bike : bike_states)
        free_bike(&bike);
    destroy_physics_world();
    free_track();
    free_shape_cache();
    free_track_catalogue();
    set_track_folder(nullptr);
}

namespace {

std::mutex hold_mutex;
std::condition_variable hold_changed;
bool holding;
int helpers_held;

void hold_helper()
{
    std::unique_lock<std::mutex> lock(hold_mutex);
    helpers_held++;
    hold_changed.notify_all();
    hold_changed.wait(lock, [] { return !holding; });
    helpers_held--;
    hold_changed.notify_all();
}

}  // namespace

void hold_work_pool_helpers()
{
    {
        std::lock_guard<std::mutex> lock(hold_mutex);
        holding = true;
    }
    work_pool_helper_wake_hook = hold_helper;
}

void release_work_pool_helpers()
{
    std::unique_lock<std::mutex> lock(hold_mutex);
    holding = false;
    hold_changed.notify_all();
    hold_changed.wait(lock, [] { return helpers_held == 0; });
    work_pool_helper_wake_hook = nullptr;
}

bool wait_for_held_work_pool_helpers(int count, int timeout_seconds)
{
    std::unique_lock<std::mutex> lock(hold_mutex);
    return hold_changed.wait_for(lock, std::chrono::seconds(timeout_seconds),
                                 [count] { return helpers_held >= count; });
}
