// Track files that declare no end, met by the real program: a small gzip
// file in a home-folder track expanding far past what any track holds. The
// start-up (the catalogue reads every track's long name) and the load of
// the default track cost about what they cost without the file, and the log
// names the file that was cut. Peaks are compared with a run without the
// file in the same build (the sanitizer build inflates both alike).
#include "datagen/gamedata_fixture.h"
#include "program_fixture.h"
#include "track/record_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

const int RUN_SECONDS = 110;
const char DEFAULT_TRACK[] = "tracks/cinder_hollow";
// What a cut file may add to the start-up's peak (the name is read to its
// bound and no further), and to the track load's (the records up to their
// bounds, as the track's own). Start-ups alike differ by up to 40 MB on a
// busy machine; an unbounded name costs about 190 MB.
const long START_UP_GROWTH_KB = 96 * 1024;
const long TRACK_LOAD_GROWTH_KB = 256 * 1024;

bool can_run()
{
    return !gamedata_dir().empty() && RUTLINE_BINARY[0];
}

// A gzip member of the record repeated count times, made without holding
// the expanded text.
std::string gzip_repeated(const std::string &record, long count)
{
    z_stream stream = {};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string block;
    while (block.size() < 65536)
        block += record;
    long per_block = (long)(block.size() / record.size());
    std::string out;
    char buffer[65536];
    for (long done = 0; done < count;) {
        long n = count - done < per_block ? count - done : per_block;
        done += n;
        stream.next_in = (Bytef *)block.data();
        stream.avail_in = (uInt)(n * record.size());
        int flush = done == count ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = (Bytef *)buffer;
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0 || stream.avail_in > 0);
    }
    deflateEnd(&stream);
    return out;
}

struct BombRun {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;   // home-relative name, bytes
    std::string log;                                           // a line the log must hold ("" for none)
};

struct Outcome {
    int status;
    long peak_kb;
    std::vector<std::string> log;
    std::string errors;   // standard error
};

// Starts every run at once, each up to the end of the start-up step, and
// waits for all of them.
std::vector<Outcome> run_all(const std::vector<BombRun> &runs, const std::vector<std::string> &words, const char *step)
{
    std::vector<Child> children;
    for (const BombRun &run : runs) {
        for (const auto &[name, bytes] : run.files)
            EXPECT_TRUE(write_file(program_home(run.name) + name, bytes));
        // Without the allocation checker: its table of live blocks is searched
        // at every free, which a few hundred thousand records make slow.
        children.push_back(start_program(run.name, gamedata_dir() + "/data", words,
                                         {{"RUTLINE_SIGNAL_AT_STEP", step}, {"KZ_CHECK_ALLOC", "0"}}));
    }
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < runs.size(); i++) {
        Outcome outcome;
        outcome.status = wait_exit_and_peak(children[i].pid, RUN_SECONDS, &outcome.peak_kb);
        outcome.log = log_lines(program_home(runs[i].name) + "lastlog.txt");
        read_file(children[i].errors_path, &outcome.errors);
        outcomes.push_back(outcome);
    }
    return outcomes;
}

// Each run ended at the step with status 0 and the log line it wants.
void check_runs(const std::vector<BombRun> &runs, const std::vector<Outcome> &outcomes, const char *step)
{
    ASSERT_EQ(outcomes.size(), runs.size());
    for (size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE(runs[i].name);
        EXPECT_EQ(outcomes[i].status, 0) << outcomes[i].errors.substr(0, 3000);
        EXPECT_TRUE(has_line(outcomes[i].log, std::string("Start-up ended after ") + step));
        if (!runs[i].log.empty()) {
            EXPECT_TRUE(has_line(outcomes[i].log, runs[i].log)) << "no line " << runs[i].log;
        }
        EXPECT_GT(outcomes[i].peak_kb, 0);
        printf("%-24s peak %8ld kB\n", runs[i].name.c_str(), outcomes[i].peak_kb);
    }
}

}  // namespace

// A home track whose "desc" is 64 MB of one letter in 64 KB of gzip: the
// catalogue reads its name to the bound, logs the cut, and the start-up
// peak stays that of a start-up without it. Two start-ups alike differ by
// up to 40 MB in the sanitizer build under load (its allocator keeps freed
// blocks for a while; the window and the driver's threads), so each side
// runs twice and the lower peaks are compared; without the bound the name
// costs 190 MB.
TEST(TrackBombs, AnEndlessTrackNameCostsTheStartUpNothing)
{
    if (!can_run())
        GTEST_SKIP() << "no generated data or program";
    std::string endless = gzip_repeated("a", 64L << 20);
    std::vector<BombRun> runs;
    for (const char *name : {"name_as_made_1", "name_as_made_2"})
        runs.push_back({name, {}, ""});
    for (const char *name : {"name_endless_1", "name_endless_2"})
        runs.push_back({name,
                        {{"tracks/endless/terrain.hf", "7 2.0 0.0 8.0\n:"}, {"tracks/endless/desc.gz", endless}},
                        "Track name in '@tracks/endless/desc' cut to " + std::to_string((int)TRACK_LONG_NAME_MAX) +
                            " bytes"});
    std::vector<Outcome> outcomes = run_all(runs, {"--track", DEFAULT_TRACK}, "tracks");
    check_runs(runs, outcomes, "tracks");
    long as_made = std::min(outcomes[0].peak_kb, outcomes[1].peak_kb);
    long endless_peak = std::min(outcomes[2].peak_kb, outcomes[3].peak_kb);
    EXPECT_LT(endless_peak - as_made, START_UP_GROWTH_KB) << "as made " << as_made << " kB";
}

// The default track with a home-folder statues, billboards or decals file
// of millions of records (a few hundred KB of gzip each): each is read to its
// bound and cut with a log line naming it; the track load's peak stays
// within TRACK_LOAD_GROWTH_KB of the track as made.
TEST(TrackBombs, EndlessObjectFilesAreCutAtTheirBounds)
{
    if (!can_run())
        GTEST_SKIP() << "no generated data or program";
    std::string folder = std::string(DEFAULT_TRACK) + "/";
    auto cut = [&](const char *file, int records) {
        return "Track file '@" + folder + file + "' cut after " + std::to_string(records) + " records";
    };
    // Records as the track's own files write them (the statues with a
    // shape, so that they also collide), each file many times its bound.
    std::vector<BombRun> runs = {
        {"objects_as_made", {}, ""},
        {"statues_endless",
         {{folder + "statues.gz",
           gzip_repeated("[634.031250 0 1334.000000] -7 @props/stake.jm @props/stake.png @startgate.shp\n",
                         8L * RECORD_LIMITS.statues)}},
         cut("statues", RECORD_LIMITS.statues)},
        {"billboards_endless",
         {{folder + "billboards.gz",
           gzip_repeated("[1509 -0.4 516] 37 0.55 @props/tree_pine.png\n", 16L * RECORD_LIMITS.billboards)}},
         cut("billboards", RECORD_LIMITS.billboards)},
        {"decals_endless",
         {{folder + "decals.gz",
           gzip_repeated("[688.6 1300] 1.57 17 3.76 @decals/concrete_pad.png\n", 64L * RECORD_LIMITS.decals)}},
         cut("decals", RECORD_LIMITS.decals)},
    };
    std::vector<Outcome> outcomes = run_all(runs, {"--track", DEFAULT_TRACK}, "race");
    check_runs(runs, outcomes, "race");
    for (size_t i = 1; i < outcomes.size(); i++) {
        EXPECT_LT(outcomes[i].peak_kb - outcomes[0].peak_kb, TRACK_LOAD_GROWTH_KB)
            << runs[i].name << ", as made " << outcomes[0].peak_kb << " kB";
    }
}
