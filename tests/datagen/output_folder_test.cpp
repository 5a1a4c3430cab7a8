// The generator's output folder: a new output takes the earlier one's place
// in one step while a reader keeps opening it (as a running game opens its
// archive for every file), folders of generators that stopped half-way are
// cleared, and nothing but an earlier output is ever replaced.
#include "gamedata_fixture.h"

#include "tools/datagen/gen_output.h"

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const size_t ARCHIVE_BYTES = 256 * 1024;

// An output folder as the generator leaves it: marked, with an archive of
// one repeated letter and a manifest naming it.
bool make_output(const std::string &root, char letter)
{
    return mark_output_folder(root.c_str()) &&
           write_file(root + "/packed/rutline.saf", std::string(ARCHIVE_BYTES, letter)) &&
           write_file(root + "/manifest.txt", std::string(1, letter) + "\n");
}

// In a child: opens and reads the archive again and again until the stop
// file appears; exits 1 at the first open that fails or archive that is not
// whole, 0 when every read was whole (and there were some).
pid_t start_reader(const std::string &root, const std::string &stop)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::string archive = root + "/packed/rutline.saf";
    long reads = 0;
    while (!file_exists(stop)) {
        FILE *file = fopen(archive.c_str(), "rb");
        if (!file) {
            fprintf(stderr, "read %ld: %s did not open\n", reads, archive.c_str());
            _exit(1);
        }
        std::string bytes(ARCHIVE_BYTES + 1, 0);
        size_t got = fread(&bytes[0], 1, bytes.size(), file);
        fclose(file);
        bytes.resize(got);
        if (got != ARCHIVE_BYTES || bytes.find_first_not_of(bytes[0]) != std::string::npos) {
            fprintf(stderr, "read %ld: %zu bytes, not one whole archive\n", reads, got);
            _exit(1);
        }
        reads++;
    }
    _exit(reads > 0 ? 0 : 2);
}

}  // namespace

TEST(OutputFolder, AReaderAlwaysFindsAWholeOutput)
{
    std::string root = test_dir() + "/outputs/gamedata";
    std::string stop = test_dir() + "/outputs/stop";
    ASSERT_TRUE(make_output(root, 'a'));
    pid_t reader = start_reader(root, stop);
    ASSERT_GT(reader, 0);
    for (int i = 0; i < 200; i++) {
        char making[DATA_PATH_MAX];
        ASSERT_TRUE(making_folder_name(root.c_str(), getpid(), making, sizeof making));
        ASSERT_TRUE(make_output(making, i % 2 ? 'a' : 'b'));
        ASSERT_TRUE(replace_output_folder(making, root.c_str())) << i;
        struct stat status;
        EXPECT_NE(stat(making, &status), 0) << "the earlier output was left under " << making;
    }
    ASSERT_TRUE(write_file(stop, "stop"));
    int status = -1;
    for (int i = 0; i < 30 * 100 && waitpid(reader, &status, WNOHANG) != reader; i++)
        usleep(10000);
    if (!WIFEXITED(status)) {
        kill(reader, SIGKILL);
        waitpid(reader, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
    std::string manifest;
    ASSERT_TRUE(read_file(root + "/manifest.txt", &manifest));
    EXPECT_EQ(manifest, "a\n");   // the last one put in place
}

// Into a missing folder the new output moves as it is; an empty folder (the
// build makes the output's parent and may leave it empty) is replaced too; a
// folder with files but no mark never is.
TEST(OutputFolder, OnlyAnEarlierOutputIsReplaced)
{
    std::string base = test_dir() + "/replace/";
    struct Case {
        const char *name;
        std::string existing;   // "" none, "empty", "marked", "foreign"
        bool replaceable;
    } cases[] = {
        {"missing", "", true},
        {"empty", "empty", true},
        {"marked", "marked", true},
        {"foreign", "foreign", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = base + c.name;
        if (c.existing == "empty") {
            ASSERT_TRUE(std::filesystem::create_directories(root));
        } else if (c.existing == "marked") {
            ASSERT_TRUE(make_output(root, 'o'));
        } else if (c.existing == "foreign") {
            ASSERT_TRUE(write_file(root + "/notes.txt", "mine"));
        }
        EXPECT_EQ(output_folder_replaceable(root.c_str()), c.replaceable ? 1 : 0);
        if (!c.replaceable) {
            EXPECT_TRUE(file_exists(root + "/notes.txt"));
            continue;
        }
        std::string making = root + ".making-1";
        ASSERT_TRUE(make_output(making, 'n'));
        ASSERT_TRUE(replace_output_folder(making.c_str(), root.c_str()));
        std::string manifest;
        EXPECT_TRUE(read_file(root + "/manifest.txt", &manifest));
        EXPECT_EQ(manifest, "n\n");
        EXPECT_FALSE(file_exists(making + "/manifest.txt"));
    }
}

// Making folders of generators that no longer run are removed; this
// process's own, and anything not made by the generator, stay.
TEST(OutputFolder, AbandonedOutputsAreCleared)
{
    std::string root = test_dir() + "/abandoned/gamedata";
    // A process that has ended: a child reaped at once.
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    std::string dead = root + ".making-" + std::to_string(ended);
    std::string alive = root + ".making-" + std::to_string(getpid());
    std::string foreign = root + ".making-" + std::to_string(ended) + "x";
    ASSERT_TRUE(make_output(root, 'o'));
    ASSERT_TRUE(make_output(dead, 'd'));
    ASSERT_TRUE(make_output(alive, 'l'));
    ASSERT_TRUE(make_output(foreign, 'f'));
    EXPECT_TRUE(clear_abandoned_outputs(root.c_str()));
    EXPECT_FALSE(file_exists(dead + "/manifest.txt"));
    EXPECT_TRUE(file_exists(alive + "/manifest.txt"));
    EXPECT_TRUE(file_exists(foreign + "/manifest.txt"));
    EXPECT_TRUE(file_exists(root + "/manifest.txt"));
}
