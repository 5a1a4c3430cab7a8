// The log: stamps, naming and opening rules, skipped lines, failed writes,
// closing; options.
#include "platform/log.h"
#include "platform/time.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// The time the fake clock reports; each case sets it before its log call so that the stamp on the
// line can be predicted.
static uint64_t fake_ms;
static uint64_t fake_clock() { return fake_ms; }

static std::string log_path() { return test_dir() + "/log.txt"; }

// Reads the whole file. A failed read adds a non-fatal failure naming the path and returns
// whatever text was read.
static std::string read_log(const std::string &path)
{
    std::string text;
    EXPECT_TRUE(read_file(path, &text)) << path;
    return text;
}

TEST(Log, StampsEveryLineWithClockTimeAndFlushes)
{
    // Set before the first log_printf: the header lines appear with the first call, so the log is
    // opened then and takes its path from here.
    setenv("VOKE_LOGFILE", log_path().c_str(), 1);
    // From here the stamps come from fake_ms, e.g. 3725500 ms = 3600000 + 120000 + 5000 + 500,
    // shown as 1:02:05.50 in hundredths; 59999 gives 59.99, so the stamp is cut, not rounded.
    set_clock_function(fake_clock);
    struct Case {
        uint64_t ms;
        const char *stamp;
    } cases[] = {
        {0, "[0:00:00.00] "},
        {3725500, "[1:02:05.50] "},
        {59999, "[0:00:59.99] "},
        {360000000, "[100:00:00.00] "},   // hours do not wrap
        {86399990, "[23:59:59.99] "},
    };
    std::string expected;
    for (const Case &c : cases) {
        fake_ms = c.ms;
        // The line's number is the case's milliseconds modulo 1000, e.g. 500 for 3725500, so each
        // case writes a different line.
        log_printf("line %d\n", (int)(c.ms % 1000));
        if (expected.empty())   // the header lines of the first call
            expected = std::string(c.stamp) + "Logfile \"" + log_path() + "\" opened\n" +
                       c.stamp + "VOKE 0.31\n";
        expected += std::string(c.stamp) + "line " + std::to_string(c.ms % 1000) + "\n";
        // Flushed at once: the file holds the line before the log closes.
        EXPECT_EQ(read_log(log_path()), expected);
    }
    // Puts the clock back so that later tests do not see the fake time.
    set_clock_function(nullptr);
}

// One opening of the log in a child process: environment, the lines sent.
struct NamingCase {
    const char *name;
    const char *env_path;        // relative to test_dir(), or null for unset
    const char *env_flags;       // or null
    const char *first_format;    // the first line: a format with one %s
    const char *first_path;      // its argument: test_dir() + this, null: ""
    const char *old_content;     // content of the opened file before, or null
    const char *opened_file;     // relative to test_dir(), null: none opened
    const char *shown_path;      // the path named in the header line
    // Whether "old\n" must still stand at the start of the opened file.
    bool appended;
};

TEST(Log, NamingLineEnvironmentAndModes)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    const NamingCase cases[] = {
        {"naming line", nullptr, nullptr, "VOKE_LOGFILE=%s", "/a.txt", nullptr, "a.txt", "a.txt", false},
        {"naming line with newline", nullptr, nullptr, "VOKE_LOGFILE=%s\n", "/a.txt", nullptr, "a.txt", "a.txt", false},
        {"environment wins", "e.txt", nullptr, "VOKE_LOGFILE=%s", "/x.txt", nullptr, "e.txt", "e.txt", false},
        {"environment, plain first line", "e.txt", nullptr, "hello\n%s", nullptr, nullptr, "e.txt", "e.txt", false},
        {">> appends", nullptr, nullptr, "VOKE_LOGFILE=>>%s", "/b.txt", "old\n", "b.txt", "b.txt", true},
        {"> truncates", nullptr, nullptr, "VOKE_LOGFILE=>%s", "/b.txt", "old\n", "b.txt", "b.txt", false},
        {"plain path truncates", nullptr, nullptr, "VOKE_LOGFILE=%s", "/b.txt", "old\n", "b.txt", "b.txt", false},
        {"flags a append", "c.txt", "a", "hello\n%s", nullptr, "old\n", "c.txt", "c.txt", true},
        {"flags w beat >>", ">>c.txt", "w", "hello\n%s", nullptr, "old\n", "c.txt", "c.txt", false},
        {"no path: nothing opened", nullptr, nullptr, "hello\n%s", nullptr, nullptr, nullptr, nullptr, false},
    };
    for (const NamingCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, named after it, so that the files of one case never show
        // up in another.
        std::string dir = test_dir() + "/" + c.name;
        std::string opened = c.opened_file ? dir + "/" + c.opened_file : "";
        // Prepares the case's folder before the child runs: either the file the log will open,
        // already holding the old content, or a placeholder.
        if (c.old_content)
            ASSERT_TRUE(write_file(opened, c.old_content));
        else
            ASSERT_TRUE(write_file(dir + "/placeholder", ""));
        // A null first_path gives an empty argument, so "hello\n%s" formats to just "hello\n".
        std::string argument = c.first_path ? dir + c.first_path : "";
        char formatted[1024];
        // The same text log_printf gets, kept so that the check below can tell a naming line from
        // an ordinary first line.
        snprintf(formatted, sizeof formatted, c.first_format, argument.c_str());
        std::string first = formatted;
        // A child per case, so that each one starts with an unopened log and its own environment.
        int status = run_in_child([&] {
            if (c.env_path) {
                std::string value = c.env_path;
                // A leading ">>" stays in front of the folder: ">>c.txt" becomes ">>" + dir +
                // "/c.txt".
                std::string prefix = value.rfind(">>", 0) == 0 ? ">>" : "";
                setenv("VOKE_LOGFILE", (prefix + dir + "/" + value.substr(prefix.size())).c_str(), 1);
            }
            if (c.env_flags)
                setenv("VOKE_LOGFILE_FLAGS", c.env_flags, 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            log_printf(c.first_format, argument.c_str());
#pragma GCC diagnostic pop
            log_printf("after\n");
            // A later naming line is an ordinary line.
            log_printf("VOKE_LOGFILE=%s/late.txt\n", dir.c_str());
        });
        // The child must exit with status 0.
        ASSERT_EQ(status, 0);
        // x.txt is named only when the environment already gives the path, so it must never be
        // created; a.txt may exist only in the cases that open it.
        EXPECT_FALSE(file_exists(dir + "/x.txt"));
        EXPECT_FALSE(file_exists(dir + "/a.txt") && strcmp(c.opened_file ? c.opened_file : "", "a.txt"));
        EXPECT_FALSE(file_exists(dir + "/late.txt"));
        if (!c.opened_file)
            continue;
        std::string text = read_log(opened);
        std::string header = "Logfile \"" + dir + "/" + c.shown_path + "\" opened\n";
        EXPECT_NE(text.find(header), std::string::npos) << text;
        EXPECT_NE(text.find("] VOKE 0.31\n"), std::string::npos);
        EXPECT_NE(text.find("] after\n"), std::string::npos);
        EXPECT_NE(text.find("] VOKE_LOGFILE=" + dir + "/late.txt\n"), std::string::npos);
        // The naming line itself never appears; an ordinary first line does.
        bool naming = first.rfind("VOKE_LOGFILE=", 0) == 0;
        // A trailing newline is added when missing, since every logged line ends with one; the two
        // "naming line" cases differ only in this.
        std::string first_line = first.back() == '\n' ? first : first + "\n";
        EXPECT_EQ(text.find("] " + first_line) != std::string::npos, !naming);
        // When appending, the old content comes first and the header follows it; otherwise the old
        // content must be gone.
        EXPECT_EQ(text.rfind("old\n", 0) == 0, c.appended) << text;
        if (!c.appended) {
            EXPECT_EQ(text.find("old\n"), std::string::npos);
        }
    }
}

TEST(Log, SkipsLinesStartingWith0x13AndStopsAfterClose)
{
    setenv("VOKE_LOGFILE", log_path().c_str(), 1);
    log_printf("first\n");
    // A line whose first byte is 0x13 is dropped whole, stamp included.
    log_printf("\x13hidden %d\n", 1);
    log_printf("second\n");
    // A null format closes the log; the next line must not reach the file.
    log_printf(nullptr);
    log_printf("after close\n");
    close_log();   // closing twice is harmless
    std::string text = read_log(log_path());
    EXPECT_NE(text.find("] first\n"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("] second\n"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST(Log, AFailedWriteIsReportedAndToldOnceOnStandardError)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    // A log on a device that takes no bytes: every line reports the
    // failure, standard error says so once, and nothing else stops.
    std::string said;
    int status = run_in_child(
        [] {
            // Every write to /dev/full fails with ENOSPC.
            setenv("VOKE_LOGFILE", "/dev/full", 1);
            int first = log_printf("first\n");
            int second = log_printf("second %d\n", 2);
            close_log();
            // The child's results are not visible to the parent, so the exit status reports
            // whether both calls returned EOF.
            _exit(first == EOF && second == EOF ? 0 : 1);
        },
        &said);
    EXPECT_EQ(status, 0) << "a line written to a full device was reported as written";
    const std::string note = "The log file could not be written";
    size_t at = said.find(note);
    ASSERT_NE(at, std::string::npos) << said;
    // Searching again from one past the first note shows that the note appears only once.
    EXPECT_EQ(said.find(note, at + 1), std::string::npos) << said;
}

TEST(Log, ALogThatCannotBeOpenedIsToldOnceOnStandardError)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    // A folder stands where the file goes, as in a home folder that cannot
    // be written; the lines are dropped.
    std::string folder = test_dir() + "/log-folder";
    // Creating a file inside the folder makes the folder exist, so opening it as the log fails
    // with EISDIR.
    ASSERT_TRUE(write_file(folder + "/placeholder", ""));
    std::string said;
    int status = run_in_child(
        [&] {
            setenv("VOKE_LOGFILE", folder.c_str(), 1);
            log_printf("first\n");
            log_printf("second\n");
            close_log();
        },
        &said);
    EXPECT_EQ(status, 0);
    const std::string note = "Can't open the log file '" + folder + "': " + strerror(EISDIR);
    size_t at = said.find(note);
    ASSERT_NE(at, std::string::npos) << said;
    // Only one opening failure is reported, although two lines were sent.
    EXPECT_EQ(said.find("Can't open the log file", at + 1), std::string::npos) << said;
}

TEST(Log, ErrorLineAndLastErrorText)
{
    setenv("VOKE_LOGFILE", log_path().c_str(), 1);
    // Before any error has been logged, the text is "Unknown".
    EXPECT_STREQ(last_error_text(), "Unknown");
    static const char text[] = "device lost";
    log_error(text);
    // This compares pointers: last_error_text must return the very pointer that log_error was
    // given.
    EXPECT_EQ(last_error_text(), text);
    EXPECT_NE(read_log(log_path()).find("] Error: device lost\n"), std::string::npos);
}

TEST(Options, ReadFromVokeOptions)
{
    setenv("VOKE_LOGFILE", log_path().c_str(), 1);
    // The options hold only the first 60 characters of this 70-character name; the lookup must
    // still match it.
    std::string long_name(70, 'q');
    // Settings are "[name:value]"; text outside the brackets, such as "junk", is passed over.
    std::string options = "junk [dsnd:maybe][waveout:off][fullscreen:on] [dinput:no]"
                          "[threaded:yes][dinputsticksonly: yes][sound-rate: 44100]"
                          "[sound-channels:abc][sound-mixahead:-20ms][x:1]"
                          "[" + long_name.substr(0, 60) + ":yes] [big:99999999999]";
    setenv("VOKE_OPTIONS", options.c_str(), 1);
    struct Case {
        std::string name;
        bool is_bool;
        int default_value;
        int expected;
        bool unrecognised;
    } cases[] = {
        {"dsnd", true, 1, 1, true},
        {"waveout", true, 1, 0, false},
        {"fullscreen", true, 0, 1, false},
        {"dinput", true, 1, 0, false},
        {"threaded", true, 0, 1, false},
        {"dinputsticksonly", true, 0, 0, true},   // no blank allowed after ':'
        {"sound-rate", false, 22050, 44100, false},
        {"sound-channels", false, 16, 16, true},
        {"sound-mixahead", false, 125, -20, false},
        {"absent", true, 1, 1, false},
        {"absent-number", false, 7, 7, false},
        {"x", false, 3, 1, false},
        {long_name, true, 0, 1, false},   // the name is cut at 60 characters
        {"big", false, 0, 2147483647, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A bad value gives the default and logs a line: "dsnd:maybe" gives 1, and
        // "sound-channels:abc" gives 16. "-20ms" is read as -20. 99999999999 is clamped to
        // 2147483647.
        int value = c.is_bool ? voke_option_bool(c.name.c_str(), c.default_value)
                              : voke_option_int(c.name.c_str(), c.default_value);
        EXPECT_EQ(value, c.expected);
        // The whole log is read again for each case; the lines logged for earlier cases stay in
        // it, and the name plus its newline picks out this case's line.
        bool logged = read_log(log_path()).find("] unrecognized setting for " + c.name + "\n") !=
                      std::string::npos;
        EXPECT_EQ(logged, c.unrecognised);
    }
}

TEST(Options, UnsetVariableGivesDefaults)
{
    EXPECT_EQ(voke_option_bool("threaded", 0), 0);
    EXPECT_EQ(voke_option_bool("dsnd", 1), 1);
    EXPECT_EQ(voke_option_int("sound-rate", 22050), 22050);
}
