// Write failures through the file layer: a stream keeps its first failed
// write and its flush and close report it; the checked replacement of one
// file and of a set of files under a file-size limit, on /dev/full and
// with a rename that fails part way.
#include "core/file.h"
#include "core/replace_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string read_or_none(const std::string &path)
{
    std::string bytes;
    return read_file(path, &bytes) ? bytes : "<none>";
}

// True only when /dev/full exists and is a character device; the tests that need it skip
// otherwise, and one test calls it after replace_file to show the device node is still there.
bool is_full_device()
{
    struct stat status;
    return stat("/dev/full", &status) == 0 && S_ISCHR(status.st_mode);
}

// Writes the text given as context.
int write_text(GameFile *file, void *context)
{
    // The context must point at a std::string; returns 1 only when file_write reports every byte
    // written, 0 on any short write.
    const std::string *text = (const std::string *)context;
    return file_write(file, text->data(), (int)text->size()) == (int)text->size();
}

// Puts some bytes into the file and then reports failure, so the replacement sees a writer that
// fails after partial output.
int refuse(GameFile *file, void *)
{
    file_puts(file, "half of it");
    return 0;
}

// Each nonzero code from the limited run names the step that went wrong (10 open, 11 write, 12
// close reported success, 13 wrong errno); only 0 passes.
TEST(FileWrites, TheCloseReportsABufferedWriteTheFileSizeLimitRefused)
{
    // The write goes to the stream's buffer and succeeds; only the close
    // finds that the file may not grow past 100 bytes.
    std::string path = test_dir() + "/limited.txt";
    int status = run_with_file_limit(100, [&] {
        GameFile *file = file_open(path.c_str(), "wb");
        if (!file)
            return 10;
        std::string text(300, 'x');
        if (file_write(file, text.data(), 300) != 300)
            return 11;
        // A close returning 0 here would mean the limit went unnoticed.
        if (file_close(file) == 0)
            return 12;
        return errno == EFBIG ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
    // Without a limit the same close is clean.
    GameFile *file = file_open(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_write(file, "abc", 3), 3);
    EXPECT_EQ(file_close(file), 0);
    EXPECT_EQ(read_or_none(path), "abc");
}

TEST(FileWrites, AStreamKeepsItsFirstFailureAndRefusesEveryLaterWrite)
{
    if (!is_full_device())
        GTEST_SKIP() << "no /dev/full";
    GameFile *file = file_open("/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_write_error(file), 0);
    // More than the stream buffers: the device refuses it at once.
    std::vector<char> block(1 << 16, 'r');
    // Fewer bytes than asked for are reported, and the stream records ENOSPC as its error.
    EXPECT_LT(file_write(file, block.data(), (int)block.size()), (int)block.size());
    EXPECT_EQ(file_write_error(file), ENOSPC);
    // Each entry runs its call while the array is built, in this order, all after the first
    // failure; the checks differ because each call signals failure its own way (0 count, EOF or a
    // negative result).
    struct Later {
        const char *call;
        bool failed;
    } later[] = {
        {"file_putc", file_putc(file, 'a') == 0},      {"file_puts", file_puts(file, "a") == EOF},
        {"file_write", file_write(file, "a", 1) == 0}, {"file_printf", file_printf(file, "%d", 7) < 0},
        {"file_flush", file_flush(file) == EOF},
    };
    for (const Later &l : later)
        EXPECT_TRUE(l.failed) << l.call;
    // The later failed calls must not overwrite the recorded error.
    EXPECT_EQ(file_write_error(file), ENOSPC) << "the first failure stays";
    // Cleared so the check below shows the close itself set errno.
    errno = 0;
    EXPECT_EQ(file_close(file), EOF);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(FileWrites, ASmallWriteToAFullDeviceFailsAtTheFlush)
{
    if (!is_full_device())
        GTEST_SKIP() << "no /dev/full";
    GameFile *file = file_open("/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    // The text fits the buffer, so the printf succeeds and the flush is the first call that
    // reaches the device.
    EXPECT_GT(file_printf(file, "%s\n", "buffered"), 0);
    EXPECT_EQ(file_flush(file), EOF);
    EXPECT_EQ(file_write_error(file), ENOSPC);
    EXPECT_EQ(file_close(file), EOF);
}

class ReplaceFile : public testing::Test {
protected:
    // The "@replace/" paths given to replace_file resolve to this folder, as the checks that read
    // folder + name rely on.
    std::string folder = test_home_dir() + "replace/";
    std::string log_path = test_dir() + "/replace.log";

    // Sends the failure log lines to log_path, where log_text reads them.
    void SetUp() override { setenv("VOKE_LOGFILE", (">>" + log_path).c_str(), 1); }
    // Restores the real rename so a test that swapped in rename_failing_once cannot affect later
    // tests.
    void TearDown() override { replace_rename = rename; }

    // Temporary and backup files left in the folder; every test expects none, whether the
    // replacement succeeded or failed.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> found = files_ending_in(folder, REPLACE_TEMP_SUFFIX);
        for (const std::string &name : files_ending_in(folder, REPLACE_BACKUP_SUFFIX))
            found.push_back(name);
        return found;
    }
    std::string log_text() { return read_or_none(log_path); }
};

TEST_F(ReplaceFile, ReplacesTheOldFileOnlyWhenEveryByteWasWritten)
{
    ASSERT_TRUE(write_file(folder + "settings", "old\n"));
    std::string text(20000, 'n');
    struct Case {
        const char *what;
        long limit;
        FileWriter writer;
        bool replaced;
    } cases[] = {
        {"a limit of 4 KiB", 4096, write_text, false},
        {"a limit one byte short", 19999, write_text, false},
        {"a writer that gives up", 0, refuse, false},
        {"no limit", 0, write_text, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // replace_file returns 1 when it replaced the file and 0 when it did not; the status
        // carries that value out of the limited run.
        int status = run_with_file_limit(c.limit, [&] { return replace_file("@replace/settings", c.writer, &text); });
        EXPECT_EQ(status, c.replaced ? 1 : 0);
        // A failed replacement must leave the old contents untouched.
        EXPECT_EQ(read_or_none(folder + "settings"), c.replaced ? text : "old\n");
        EXPECT_TRUE(leftovers().empty());
    }
    // One log line per failure, naming the file and the error.
    std::string log = log_text();
    std::string line = "Can't write '" + folder + "settings': " + strerror(EFBIG);
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Can't write '" + folder + "settings'\n"), std::string::npos) << log;
}

TEST_F(ReplaceFile, AFileThatWasNotThereStaysAbsent)
{
    std::string text(5000, 'a');
    // 5000 bytes against a 300-byte limit: the write fails, and no file may be created under the
    // final name.
    int status = run_with_file_limit(300, [&] { return replace_file("@replace/fresh", write_text, &text); });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(file_exists(folder + "fresh"));
    EXPECT_TRUE(leftovers().empty());
    // A folder where the temporary goes: the open fails, nothing is written.
    ASSERT_EQ(mkdir((folder + "blocked" REPLACE_TEMP_SUFFIX).c_str(), 0755), 0);
    EXPECT_EQ(replace_file("@replace/blocked", write_text, &text), 0);
    EXPECT_FALSE(file_exists(folder + "blocked"));
}

TEST_F(ReplaceFile, ADeviceIsWrittenInPlaceAndItsFailureReported)
{
    if (!is_full_device())
        GTEST_SKIP() << "no /dev/full";
    std::string text = "short enough to sit in the buffer\n";
    // The device is written in place; its failure still gives 0 and a log line with ENOSPC.
    EXPECT_EQ(replace_file("/dev/full", write_text, &text), 0);
    EXPECT_TRUE(is_full_device()) << "the device is never renamed over";
    EXPECT_FALSE(file_exists("/dev/full" REPLACE_TEMP_SUFFIX));
    EXPECT_NE(log_text().find(std::string("Can't write '/dev/full': ") + strerror(ENOSPC)), std::string::npos)
        << log_text();
}

// The real file lives outside the folder and only a symlink sits inside it.
TEST_F(ReplaceFile, ALinkKeepsPointingAtTheReplacedFile)
{
    std::string real = test_home_dir() + "elsewhere/real";
    ASSERT_TRUE(write_file(real, "old"));
    ASSERT_TRUE(write_file(folder + "placeholder", ""));
    ASSERT_EQ(symlink(real.c_str(), (folder + "link").c_str()), 0);
    std::string text = "new";
    // lstat below shows the link itself stayed a link, and the new text reached its target.
    EXPECT_EQ(replace_file("@replace/link", write_text, &text), 1);
    struct stat status;
    ASSERT_EQ(lstat((folder + "link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_or_none(real), "new");
}

// Two processes replacing one file over and over, as two games on one
// home folder do at their saves: every replacement succeeds and the file is
// always one of them whole, never a mix.
TEST_F(ReplaceFile, TwoProcessesReplacingOneFileEachPutTheirFileWhole)
{
    RUN_TEST_BEFORE_ANY_WINDOW();
    // Different lengths, so a file mixing the two writers' bytes equals neither text.
    std::string texts[2] = {std::string(70000, 'a'), std::string(30000, 'b')};
    int status = run_in_child([&] {
        // Inside the child: the forked process (0) writes texts[0] and its parent texts[1].
        pid_t other = fork();
        const std::string &text = texts[other == 0 ? 0 : 1];
        int failures = 0;
        std::string now;
        for (int i = 0; i < 300; i++) {
            // Counts each replacement that did not return 1 and each read that failed or gave
            // anything but one whole text.
            failures += replace_file("@replace/shared", write_text, (void *)&text) != 1;
            failures += !read_file(folder + "shared", &now) || (now != texts[0] && now != texts[1]);
        }
        // Also taken when fork failed (-1); that case exits with 1.
        if (other <= 0)
            _exit(other == 0 && failures == 0 ? 0 : 1);
        int other_status = 0;
        // The parent passes only if it and the forked process both saw no failure.
        waitpid(other, &other_status, 0);
        _exit(failures == 0 && WIFEXITED(other_status) && WEXITSTATUS(other_status) == 0 ? 0 : 1);
    });
    EXPECT_EQ(status, 0) << log_text();
    std::string now = read_or_none(folder + "shared");
    EXPECT_TRUE(now == texts[0] || now == texts[1]) << now.size() << " bytes";
    EXPECT_TRUE(leftovers().empty());
}

// A set of three files, the second of them new.
class ReplaceSet : public ReplaceFile {
protected:
    const char *names[3] = {"a", "b", "c"};
    std::string olds[3] = {"old a", "", "old c"};
    // The 70000-byte file is larger than the 65536-byte limit AllOrNone uses, and the other two
    // are smaller; file b has no old text, so SetUp never creates it.
    std::string news[3] = {std::string(3000, 'A'), std::string(100, 'B'), std::string(70000, 'C')};

    void SetUp() override
    {
        ReplaceFile::SetUp();
        for (int i = 0; i < 3; i++)
            if (!olds[i].empty())
                write_file(folder + names[i], olds[i]);
    }
    // Returns 20 + i when the i-th replacement cannot be opened, otherwise the commit's result;
    // the write's count is ignored, so a failed write must surface at the commit.
    int commit_all()
    {
        ReplacementFile files[3];
        for (int i = 0; i < 3; i++) {
            std::string path = std::string("@replace/") + names[i];
            if (!open_replacement_file(&files[i], path.c_str()))
                return 20 + i;
            file_write(files[i].file, news[i].data(), (int)news[i].size());
        }
        return commit_replacement_files(files, 3);
    }
    void expect_files(bool replaced)
    {
        for (int i = 0; i < 3; i++) {
            // A file that did not exist before must still be absent when nothing was replaced.
            std::string want = replaced ? news[i] : olds[i].empty() ? "<none>" : olds[i];
            EXPECT_EQ(read_or_none(folder + names[i]), want) << names[i];
        }
        EXPECT_TRUE(leftovers().empty());
    }
};

// The rename that fails: the n-th call, counting from 1; later calls work.
int failing_call;
int rename_calls;
// rename_calls counts calls since the test last reset it; a failing_call of 0 never matches,
// because the count is at least 1 after the increment.
int rename_failing_once(const char *from, const char *to)
{
    if (++rename_calls == failing_call) {
        // The errno set here is what the test expects to find, through strerror, in the log line.
        errno = EXDEV;
        return -1;
    }
    return rename(from, to);
}

TEST_F(ReplaceSet, AllOrNone)
{
    // A limit between the sizes: the biggest file's close fails, and no
    // file of the set is replaced.
    EXPECT_EQ(run_with_file_limit(65536, [&] { return commit_all(); }), 0);
    expect_files(false);
    EXPECT_EQ(run_with_file_limit(0, [&] { return commit_all(); }), 1);
    expect_files(true);
}

TEST_F(ReplaceSet, ARenameThatFailsPartWayPutsTheOldFilesBack)
{
    // Each round makes a different rename fail; the test expects the n-th rename to be the n-th
    // file's, and all old files to be back afterwards.
    replace_rename = rename_failing_once;
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE("rename " + std::to_string(n) + " fails");
        failing_call = n;
        // Reset each round, so the n-th rename of this commit is the one that fails.
        rename_calls = 0;
        EXPECT_EQ(commit_all(), 0);
        expect_files(false);
        EXPECT_NE(log_text().find(std::string("Can't replace '") + folder + names[n - 1] + "': " + strerror(EXDEV)),
                  std::string::npos)
            << log_text();
    }
    // With 0 no call fails, so the same set now commits whole.
    failing_call = 0;
    EXPECT_EQ(commit_all(), 1);
    expect_files(true);
}

} // namespace
