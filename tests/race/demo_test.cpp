// Demo files: the header reader against good and hostile files, the chunk
// reader, old-format records, the time-trial ghost, recording with its
// backups and length chain, and the copy through a temporary file.
#include "race/demo.h"

#include "app/shell.h"
#include "core/file.h"
#include "core/message.h"
#include "net/client.h"
#include "race/race_control.h"
#include "render/engine_sound.h"
#include "tests/bike/bike_fixture.h"
#include "tests/race/demo_fixture.h"
#include "track/erosion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Joins the log's lines from the first up to next_line, each followed by "|", so a check can match
// a whole line by its ending bar; the tests set next_line to 0 before a run so only that run's
// lines count.
static std::string all_messages()
{
    std::string text;
    for (int i = 0; i < message_log.next_line; i++)
        text += std::string(message_log.lines[i]) + "|";
    return text;
}

// Counts matches of part in text, overlapping ones included, because each search resumes one byte
// past the last match's start: "aaa" holds "aa" twice.
static int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The recording and playback settings a race of the race mode starts from: no time
// trial, no backups kept, no name given.
static void reset_recording_settings()
{
    time_trial_mode = 0;
    demo_backups = 0;
    // An empty name makes a recording take the default name, default.kzdemo, which the recording
    // tests read back.
    demo_name[0] = '\0';
}

// Each case is written to the same file, read ahead with read_demo_track and then opened; a good
// header must set the race settings and leave the reading just past its last byte, and a refused
// one must change nothing and leave no descriptor open.
TEST(DemoHeader, GoodAndHostileHeaders)
{
    DemoCatalogue catalogue;
    std::string v6 = v6_header(2, "testtrack", 0, 3, 1800);
    // 1100 bytes, used as a rider name too long for the rider table in the case "an overlong
    // name".
    std::string long_name(1100, 'n');
    // ok is what both read_demo_track and open_demo_playback must return; the numbers after it are
    // checked only when ok is 1.
    struct Case {
        const char *what;
        std::string bytes;
        int ok;
        int version = 0, riders = 0, length = 0, laps = 0, start = 0;
    } cases[] = {
        {"version 6", v6, 1, 6, 2, 0, 3, 1800},
        {"version 5", "KZ05 1 500 2 900\ntesttrack\ncr125|a|b|c|d\n42\n", 1, 5, 1, 500, 2, 900},
        {"version 4 without laps or start", "KZ04 1 500\ntesttrack\ncr125\n7\n", 1, 4, 1, 500, 77, 1792},
        {"version 6 with three numbers", "KZ06 0 640\ntesttrack\n", 1, 6, 0, 640, 77, 1792},
        {"a nested catalogue folder", "KZ06 0 0 1 10\ntracks/nested\n", 1, 6, 0, 0, 1, 10},
        {"version 3", "KZ03 0 0 1 10\ntesttrack\n", 0},
        {"version 7", "KZ07 0 0 1 10\ntesttrack\n", 0},
        {"two numbers", "KZ06 0\ntesttrack\n", 0},
        {"161 riders", "KZ06 161 0 1 10\ntesttrack\n", 0},
        {"negative riders", "KZ06 -1 0 1 10\ntesttrack\n", 0},
        {"length past 2^30", "KZ06 0 1073741825 1 10\ntesttrack\n", 0},
        {"negative laps", "KZ06 0 0 -1 10\ntesttrack\n", 0},
        {"start near INT_MAX", "KZ06 0 0 1 2147483647\ntesttrack\n", 0},
        {"a number past int", "KZ06 0 99999999999 1 10\ntesttrack\n", 0},
        {"a track outside the catalogue", "KZ06 0 0 1 10\nothertrack\n", 0},
        {"a catalogue name that leaves the data", "KZ06 0 0 1 10\n../escape\n", 0},
        {"track line without newline", "KZ06 0 0 1 10\ntesttrack", 0},
        {"a zero byte in the track line", std::string("KZ06 0 0 1 10\ntest\0track\n", 25), 0},
        {"rider without its empty line", v6.substr(0, v6.size() - 1), 0},
        {"a rider short of lines", "KZ05 2 0 1 10\ntesttrack\ncr125\n1\n", 0},
        {"an overlong name", "KZ06 1 0 1 10\ntesttrack\ncr125\n1\n" + long_name + "\n\n", 0},
        {"no header", "", 0},
        {"not a demo", "PK\x03\x04 binary", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_demo("case.kzdemo", c.bytes));
        // Laps is preset to 77 so the headers with only three numbers show that a missing laps
        // count leaves the setting as it was, while their start comes out as 1792 rather than the
        // preset 5.
        race_settings.laps = 77;
        // A refused header must leave this 5 in place, as checked below for every refused case.
        race_settings.start_tic = 5;
        // Counted before both reads, so the read-ahead and the open must each close whatever they
        // opened, whether they accept the file or refuse it.
        int descriptors = open_descriptor_count();
        // The track read ahead of the playback is the one it takes.
        char track[DEMO_STRING_LENGTH] = "stale";
        // On a refusal the buffer must be overwritten as well: it is compared with demo_track,
        // which a refused header leaves empty, so "stale" surviving would fail the comparison.
        EXPECT_EQ(read_demo_track("@demos/case.kzdemo", track), c.ok);
        EXPECT_EQ(open_descriptor_count(), descriptors) << "the file read ahead is closed";
        int result = open_demo_playback("@demos/case.kzdemo");
        EXPECT_EQ(result, c.ok);
        EXPECT_STREQ(track, demo_track);
        if (c.ok) {
            ASSERT_NE(demo_play_file, nullptr);
            EXPECT_EQ(demo_version, c.version);
            EXPECT_EQ(demo_rider_count, c.riders);
            EXPECT_EQ(race_settings.length_tics, c.length);
            EXPECT_EQ(race_settings.laps, c.laps);
            EXPECT_EQ(race_settings.start_tic, c.start);
            // Every good case ends with its header, so the chunks start at the file's size and the
            // first read position is that same offset.
            EXPECT_EQ(demo_chunks_start, (int64_t)c.bytes.size());
            EXPECT_EQ(demo_read_position, demo_chunks_start);
            // Closed so that the next case opens the file afresh.
            close_demo_playback();
        } else {
            EXPECT_EQ(demo_play_file, nullptr);
            EXPECT_STREQ(demo_track, "");
            EXPECT_EQ(demo_rider_count, 0);
            EXPECT_EQ(race_settings.start_tic, 5) << "a refused header changes no setting";
        }
        EXPECT_EQ(open_descriptor_count(), descriptors) << "the file is closed";
    }
    // A demo that does not exist is refused like a bad header.
    EXPECT_EQ(open_demo_playback("@demos/missing.kzdemo"), 0);
}

// The first rider line splits at '|' into the model and four textures, the number keeps its first
// three characters ("1234" becomes "123"), and lines after the name are passed over up to the
// empty line; a rider line with only a model leaves the textures empty.
TEST(DemoHeader, RiderLinesFillTheRiderTable)
{
    DemoCatalogue catalogue;
    ASSERT_TRUE(write_demo("riders.kzdemo",
                           "KZ06 2 0 3 1800\ntesttrack\n"
                           "yz250f|rt.png|bt.png|wt.png|ht.png\n1234\nJoe Rider\nsomething later\n\n"
                           "kx125\n5\nAnn\n\n"));
    ASSERT_EQ(open_demo_playback("@demos/riders.kzdemo"), 1);
    EXPECT_STREQ(demo_track, "testtrack");
    const DemoRider &joe = demo_riders[0];
    EXPECT_STREQ(joe.model, "yz250f");
    EXPECT_STREQ(joe.rider_texture, "rt.png");
    EXPECT_STREQ(joe.bike_texture, "bt.png");
    EXPECT_STREQ(joe.wheel_texture, "wt.png");
    EXPECT_STREQ(joe.helmet_texture, "ht.png");
    EXPECT_STREQ(joe.number, "123");
    EXPECT_STREQ(joe.name, "Joe Rider");
    EXPECT_STREQ(demo_riders[1].model, "kx125");
    EXPECT_STREQ(demo_riders[1].rider_texture, "");
    EXPECT_STREQ(demo_riders[1].helmet_texture, "");
    EXPECT_STREQ(demo_riders[1].name, "Ann");
    // Opening gives every entry of the table slot -1, those past the header's two riders included;
    // callers assign slots afterwards, as these tests do by hand.
    for (const DemoRider &rider : demo_riders)
        EXPECT_EQ(rider.slot, -1);
}

// Version 6 chunks after a header of two riders, shown in slots 4 and 9; a
// stale slot sits past the header's riders.
struct ChunkCase {
    // build appends chunks after the two-rider header, check runs after play_demo_chunks has been
    // called calls times.
    const char *what;
    std::function<void(DemoBytes &)> build;
    std::function<void(const DemoBytes &)> check;
    int calls = 1;
};

// Compares a slot's ring, head first, with (tic, seed) pairs; an empty list asserts that the slot
// holds nothing.
static void expect_slot(int slot, std::vector<std::pair<int, uint32_t>> tics_and_seeds)
{
    std::vector<std::pair<int, std::string>> entries = history_entries(slot);
    ASSERT_EQ(entries.size(), tics_and_seeds.size()) << "slot " << slot;
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(entries[i].first, tics_and_seeds[i].first);
        EXPECT_EQ(entries[i].second, seeded_state(tics_and_seeds[i].second));
    }
}

// TearDown drops the track folder that the time-trial case sets.
struct DemoChunks : testing::Test {
    void SetUp() override { reset_recording_settings(); }
    void TearDown() override { set_track_folder(nullptr); }
};

TEST_F(DemoChunks, ChunkReaderTable)
{
    // Passed unchanged as the payload of a type 5 chunk; the case checks only that one erosion is
    // queued from it.
    uint8_t erosion[17] = {1, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 8, 0, 0, 8, 128, 128};
    ChunkCase cases[] = {
        {"entries go to their riders' slots",
         [](DemoBytes &d) {
             // Entries are rider index, tic and state; rider 0's two entries land in slot 4 with
             // the newer tic 100 at the head, rider 1's in slot 9.
             d.chunk(1, 100, state_entry(0, 96, 1) + state_entry(1, 96, 2) + state_entry(0, 100, 3));
         },
         [](const DemoBytes &) {
             expect_slot(4, {{100, 3}, {96, 1}});
             expect_slot(9, {{96, 2}});
             EXPECT_EQ(current_tic, 100) << "the first state chunk sets the race's tic";
         }},
        {"a state chunk of 45 bytes is passed over whole",
         [](DemoBytes &d) {
             // An entry is 1 + 4 + 39 = 44 bytes, so 45 bytes hold no whole number of entries; the
             // chunk is dropped entirely and, since the race's tic comes out as 100, it does not
             // count as the first state chunk.
             d.chunk(1, 50, std::string(45, '\x01'));
             d.chunk(1, 100, state_entry(0, 100, 5));
         },
         [](const DemoBytes &) {
             expect_slot(4, {{100, 5}});
             EXPECT_EQ(current_tic, 100);
         }},
        {"a rider index past the header's riders names no slot",
         [](DemoBytes &d) { d.chunk(1, 100, state_entry(2, 100, 6) + state_entry(1, 100, 7)); },
         [](const DemoBytes &) {
             // Index 2 lies past the two riders, so slot 11 stays empty although demo_riders[2]
             // names it; the entry is reported once and the next entry of the same chunk still
             // lands.
             expect_slot(11, {});
             expect_slot(9, {{100, 7}});
             EXPECT_EQ(count_of(all_messages(), "add_state_to_history: slot out of range"), 1);
         }},
        {"entry tics outside 0..2^30 are refused",
         [](DemoBytes &d) {
             // Tics of 2^30 + 1 and -5 are dropped; only the entry of tic 96 reaches slot 4.
             d.chunk(1, 100, state_entry(0, (1 << 30) + 1, 8) + state_entry(0, -5, 9) +
                                 state_entry(0, 96, 10));
         },
         [](const DemoBytes &) { expect_slot(4, {{96, 10}}); }},
        {"a chunk tic near INT_MAX is refused, the chain goes on",
         [](DemoBytes &d) {
             // The refused chunk's length still links the chain, so the next chunk is found, and
             // it is that chunk which sets the race's tic to 200.
             d.chunk(1, 2147483000, state_entry(0, 100, 11));
             d.chunk(1, 200, state_entry(0, 200, 12));
         },
         [](const DemoBytes &) {
             expect_slot(4, {{200, 12}});
             EXPECT_EQ(current_tic, 200);
         }},
        {"chat, server command and unknown chunks",
         [](DemoBytes &d) {
             // Type 2 is a chat line, type 3 a server command that here sets erosion_amount, and
             // type 9 an unknown type passed over by its length.
             d.chunk(2, 10, "hello there");
             d.chunk(3, 10, "erode 512");
             d.chunk(9, 10, std::string(40, 'x'));
             d.chunk(1, 20, state_entry(0, 20, 13));
         },
         [](const DemoBytes &) {
             EXPECT_EQ(count_of(all_messages(), "hello there|"), 1);
             EXPECT_EQ(erosion_amount, 512);
             expect_slot(4, {{20, 13}});
         }},
        {"a chat line's control bytes show as blanks, a NUL ends it, colours stay",
         [](DemoBytes &d) { d.chunk(2, 10, std::string("one\ntwo\x1b[8m\x7f\x80\n\0more", 19)); },
         [](const DemoBytes &) { EXPECT_EQ(count_of(all_messages(), "one two\x1b[8m \x80\n|"), 1); }},
        {"an erode amount past int is ignored",
         [](DemoBytes &d) { d.chunk(3, 10, "erode 99999999999"); },
         [](const DemoBytes &) { EXPECT_EQ(erosion_amount, 33); }},
        {"an erode amount is held to the option's range",
         [](DemoBytes &d) { d.chunk(3, 10, "erode 5000000"); },
         [](const DemoBytes &) { EXPECT_EQ(erosion_amount, 100 * 1024); }},
        {"a long chat line shows its first 1023 bytes",
         [](DemoBytes &d) {
             // The check asks for exactly one run of 255 'c's in the log, and the state entry
             // after the long chunk shows that its length was followed correctly.
             d.chunk(2, 10, std::string(3000, 'c'));
             d.chunk(1, 20, state_entry(0, 20, 14));
         },
         [](const DemoBytes &) {
             EXPECT_EQ(count_of(all_messages(), std::string(255, 'c')), 1);
             expect_slot(4, {{20, 14}});
         }},
        {"an erosion record",
         [&](DemoBytes &d) { d.chunk(5, 10, std::string((const char *)erosion, 17)); },
         [](const DemoBytes &) { EXPECT_EQ(erosion_queue.count, 1); }},
        {"a length no demo holds stops the reading",
         [](DemoBytes &d) {
             // A chunk header built by hand: with no chunk before it the XOR leaves 0x80000000 as
             // the length, too large for any demo, so reading never moves past the start, not even
             // over three calls.
             d.bytes += le32(0x80000000u) + le32(10) + "\x01" + state_entry(0, 10, 15);
         },
         [](const DemoBytes &) {
             expect_slot(4, {});
             EXPECT_EQ(demo_read_position, demo_chunks_start);
         },
         3},
        {"chunks are read until one lies more than 64 tics ahead",
         [](DemoBytes &d) {
             // Chunks every 16 tics with the race at tic 0: 0 to 64 are taken, tic 80 is the first
             // more than 64 ahead and is still taken, then reading stops, leaving the position at
             // chunk 6 (tic 96) and demo_next_tic at 80.
             for (int tic = 0; tic <= 160; tic += 16)
                 d.chunk(1, tic, state_entry(0, tic, (uint32_t)tic));
         },
         [](const DemoBytes &d) {
             expect_slot(4, {{80, 80}, {64, 64}, {48, 48}, {32, 32}, {16, 16}, {0, 0}});
             EXPECT_EQ(demo_read_position, (int64_t)d.chunk_starts[6]);
             EXPECT_EQ(demo_next_tic, 80);
         }},
        {"at most 128 chunks a call",
         [](DemoBytes &d) {
             // 200 empty chat chunks all due now; one call stops after 128 of them, at the start
             // of chunk 128.
             for (int i = 0; i < 200; i++)
                 d.chunk(2, 0, "");
         },
         [](const DemoBytes &d) { EXPECT_EQ(demo_read_position, (int64_t)d.chunk_starts[128]); }},
    };
    for (ChunkCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh catalogue for each case clears the history and closes the previous playback when
        // it goes out of scope.
        DemoCatalogue catalogue;
        FlatTerrain ground;
        current_terrain = &ground.terrain;
        reset_erosion_queue();
        DemoBytes demo(v6_header(2));
        c.build(demo);
        ASSERT_TRUE(write_demo("chunks.kzdemo", demo.bytes));
        ASSERT_EQ(open_demo_playback("@demos/chunks.kzdemo"), 1);
        // Slots are assigned after opening, because opening resets them all to -1.
        demo_riders[0].slot = 4;
        demo_riders[1].slot = 9;
        demo_riders[2].slot = 11;
        current_tic = 0;
        // 33 is the marker that the erode cases compare against; it is left unchanged when an
        // amount is refused.
        erosion_amount = 33;
        message_log.next_line = 0;
        for (int i = 0; i < c.calls; i++)
            play_demo_chunks();
        c.check(demo);
        // Cleared before ground goes out of scope, so no pointer to it survives the loop.
        current_terrain = nullptr;
    }
}

// Grows a demo on disk as a recording still being written would.
static void append_bytes(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A chunk that is only partly on disk must stay unread, and once its bytes arrive it must be read
// exactly once; the demo grows in two steps between calls.
TEST_F(DemoChunks, ChunkCutShortIsReadOnceWholeWhenCompleted)
{
    DemoCatalogue catalogue;
    DemoBytes demo(v6_header(1));
    demo.chunk(2, 10, "first")
        .chunk(1, 10, state_entry(0, 10, 1))
        .chunk(2, 20, "second line")
        .chunk(1, 30, state_entry(0, 30, 2) + state_entry(0, 26, 3))
        .chunk(2, 40, "third");
    // Cut inside the payload of the second chat line, then inside the next
    // chunk's header, then complete.
    size_t cuts[] = {demo.chunk_starts[2] + 12, demo.chunk_starts[3] + 6, demo.bytes.size()};
    // The first cut is 12 bytes into chunk 2: its 9-byte head plus 3 bytes of "second line".
    ASSERT_TRUE(write_demo("growing.kzdemo", demo.bytes.substr(0, cuts[0])));
    ASSERT_EQ(open_demo_playback("@demos/growing.kzdemo"), 1);
    demo_riders[0].slot = 4;
    message_log.next_line = 0;
    current_tic = 0;

    play_demo_chunks();
    // The second call meets the same cut chunk again and must still leave it alone.
    play_demo_chunks();
    EXPECT_EQ(all_messages(), "first|");
    expect_slot(4, {{10, 1}});
    EXPECT_EQ(demo_read_position, (int64_t)demo.chunk_starts[2]) << "the cut chunk is not consumed";

    // Completes chat chunk 2 and ends 6 bytes into chunk 3's 9-byte head, so the reading stops at
    // the start of chunk 3.
    append_bytes(demo_path("growing.kzdemo"), demo.bytes.substr(cuts[0], cuts[1] - cuts[0]));
    play_demo_chunks();
    EXPECT_EQ(all_messages(), "first|second line|");
    EXPECT_EQ(demo_read_position, (int64_t)demo.chunk_starts[3]);
    expect_slot(4, {{10, 1}});

    append_bytes(demo_path("growing.kzdemo"), demo.bytes.substr(cuts[1]));
    play_demo_chunks();
    play_demo_chunks();
    EXPECT_EQ(all_messages(), "first|second line|third|") << "each chunk read once";
    // The entry of tic 26 arrives after tic 30 yet sits below it, so the ring is kept in tic order
    // rather than in the order entries arrive.
    expect_slot(4, {{30, 2}, {26, 3}, {10, 1}});
    // Counts the three entries that playback put into slot 4.
    EXPECT_EQ(state_history[4].unwritten, 3);
    EXPECT_EQ(demo_read_position, (int64_t)demo.bytes.size());
}

// Versions 4 and 5 have no chunks: after the header each tic holds one fixed-size record per
// rider, in header order, of 26 or 39 bytes.
TEST_F(DemoChunks, OldFormatRecordsPerTicInHeaderOrder)
{
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        DemoCatalogue catalogue;
        int size = demo_state_size(version);
        ASSERT_EQ(size, version == 4 ? 26 : 39);
        // Two riders with only model and number lines and a start of 100; each tic gets records
        // seeded 1000 + tic and 2000 + tic.
        std::string bytes = "KZ0" + std::to_string(version) + " 2 0 3 100\ntesttrack\ncr125\n1\ncr125\n2\n";
        for (int tic = 0; tic < 20; tic++)
            bytes += seeded_state(1000 + tic, size) + seeded_state(2000 + tic, size);
        // The last tic's record is cut short.
        ASSERT_TRUE(write_demo("old.kzdemo", bytes.substr(0, bytes.size() - 5)));
        ASSERT_EQ(open_demo_playback("@demos/old.kzdemo"), 1);
        demo_riders[0].slot = 4;   // the second rider has no slot
        message_log.next_line = 0;
        current_tic = 0;
        // Preset to 0.5 so that the change made by playback can be seen.
        engine_sounds[4].level = 0.5f;
        play_demo_chunks();
        EXPECT_EQ(engine_sounds[4].level, 1.0f) << "records read whole: the engine is heard";
        std::vector<std::pair<int, std::string>> entries = history_entries(4);
        ASSERT_EQ(entries.size(), 9u) << "tics 0..8 are read ahead";
        for (int i = 0; i < 9; i++) {
            EXPECT_EQ(entries[i].first, 8 - i);
            // A version 4 record is shorter than a packed state and is padded with zero bytes up
            // to 39; version 5 needs no padding.
            std::string expected = seeded_state(1000 + 8 - i, size) + std::string(39 - size, '\0');
            EXPECT_EQ(entries[i].second, expected);
        }
        EXPECT_EQ(message_log.next_line, 0) << "a rider without a slot is dropped quietly";

        // With the race at tic 50 every record is due; cutting 5 bytes leaves rider 0's record of
        // tic 19 whole and only rider 1's short, yet slot 4 stops at 18, so a tic is taken only
        // once all its records are present.
        current_tic = 50;
        play_demo_chunks();
        EXPECT_EQ(history_entries(4).front().first, 18) << "the cut record waits";
        EXPECT_EQ(engine_sounds[4].level, 0.0f) << "a record cut short silences the engine";
        append_bytes(demo_path("old.kzdemo"), bytes.substr(bytes.size() - 5));
        play_demo_chunks();
        EXPECT_EQ(history_entries(4).front().first, 19);
        EXPECT_EQ(engine_sounds[4].level, 0.0f) << "read to the end: the demo is over";

        // Old version 4 states are shown without blending.
        uint8_t from[PACKED_STATE_SIZE] = {0}, to[PACKED_STATE_SIZE], out[PACKED_STATE_SIZE];
        memset(to, 200, sizeof to);
        // From all zeros to all 200 at one half: a version 4 demo returns from unchanged, while a
        // version 5 demo must give something else.
        interpolate_state(out, from, to, 0.5f);
        EXPECT_EQ(memcmp(out, from, PACKED_STATE_SIZE) == 0, version == 4);
    }
}

// In time-trial mode a null name plays the track's fastlap.kzdemo, and the first state chunk's tic
// is mapped to now: 40000 - 5000 = 35000, so the entry of tic 4992 lands at 39992.
TEST_F(DemoChunks, TimeTrialGhostPlaysFromNow)
{
    DemoCatalogue catalogue;
    time_trial_mode = 1;
    set_track_folder("testtrack");
    DemoBytes demo(v6_header(1));
    demo.chunk(1, 5000, state_entry(0, 4992, 1) + state_entry(0, 4996, 2) + state_entry(0, 5000, 3))
        .chunk(1, 5016, state_entry(0, 5016, 4))
        .chunk(1, 5100, state_entry(0, 5100, 5))
        .chunk(1, 5200, state_entry(0, 5200, 6));
    ASSERT_TRUE(write_file(test_home_dir() + "testtrack/fastlap.kzdemo", demo.bytes));
    current_tic = 40000;
    ASSERT_EQ(open_demo_playback(nullptr), 1) << "the time trial plays the track's fastlap";
    demo_riders[0].slot = 1;
    // The chunk of 5100 becomes 40100, the first more than 64 tics ahead of 40000; it is taken and
    // reading stops there, leaving the chunk of 5200 unread.
    play_demo_chunks();
    EXPECT_EQ(current_tic, 40000);
    EXPECT_EQ(demo_tic_offset, 35000);
    expect_slot(1, {{40100, 5}, {40016, 4}, {40000, 3}, {39996, 2}, {39992, 1}});
    set_track_folder(nullptr);
}

// Recording needs bikes to pack.
struct DemoRecording : BikeWorld {
    // Built before SetUp and destroyed after TearDown, so the catalogue is in place for the whole
    // recording and its destructor closes any playback.
    DemoCatalogue catalogue;

    void SetUp() override
    {
        BikeWorld::SetUp();
        reset_recording_settings();
        set_track_folder("testtrack");
        // These settings appear in the header as "KZ06 2 0 5 1700".
        race_settings.start_tic = 1700;
        race_settings.length_tics = 0;
        race_settings.laps = 5;
    }

    void TearDown() override
    {
        // Stopped here as well so that a failed assertion cannot leave the file open for the next
        // test.
        stop_demo_recording();
        set_track_folder(nullptr);
        BikeWorld::TearDown();
    }
};

TEST_F(DemoRecording, HeaderLengthChainAndReadingBack)
{
    ASSERT_NE(create_bike("cr125", 0, 1, "12", nullptr, nullptr, nullptr, nullptr), nullptr);
    ASSERT_NE(create_bike("cr125", 3, 1, "7", nullptr, nullptr, nullptr, nullptr), nullptr);
    rider_kind[0] = RIDER_ROBOT;
    rider_kind[3] = RIDER_LOCAL;
    // Every other slot is marked remote; only the robot and the local rider go into the header and
    // into the chunks.
    for (int slot = 1; slot < BIKE_SLOT_COUNT; slot++)
        if (slot != 3)
            rider_kind[slot] = RIDER_REMOTE;
    strcpy(rider_names[0], "Roborider");
    // '|', '\r' and '\n' each become '_' in the header, giving "Pat_Q__X", so a name can neither
    // split the texture line nor add lines.
    strcpy(rider_names[3], "Pat|Q\r\nX");
    // Cleared so the saved histories hold only the states written by this recording.
    clear_state_history();

    current_tic = 0;
    start_demo_recording();
    ASSERT_NE(demo_record_file, nullptr);
    EXPECT_EQ(record_demo_states(1), 1);
    // The local rider stops being recorded: the next chunk holds one entry.
    rider_kind[3] = RIDER_REMOTE;
    current_tic = 1;
    EXPECT_EQ(record_demo_states(0), 0) << "nothing between the 4th tics";
    EXPECT_EQ(record_demo_states(1), 1);
    // Saved before stopping so that playback can be compared with them.
    std::vector<std::pair<int, std::string>> robot = history_entries(0);
    std::vector<std::pair<int, std::string>> local = history_entries(3);
    stop_demo_recording();

    std::string bytes;
    ASSERT_TRUE(read_file(demo_path("default.kzdemo"), &bytes));
    // The model followed by four empty textures, since the bikes were created with null textures.
    std::string rider = "cr125||||\n";
    std::string header = "KZ06 2 0 5 1700\ntesttrack\n" + rider + "12\nRoborider\n\n" + rider +
                         "7\nPat_Q__X\n\n";
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    // The first chunk is a 9-byte head plus two 44-byte entries; the second holds only the robot's
    // entry.
    size_t first = header.size(), second = first + 9 + 88;
    ASSERT_EQ(bytes.size(), second + 9 + 44);
    EXPECT_EQ(read32(bytes, first), 88u);
    // The second length is stored XOR-ed with the first: 44 ^ 88 = 116, while the first is stored
    // as it is because nothing precedes it.
    EXPECT_EQ(read32(bytes, second), 88u ^ 44u);
    EXPECT_EQ(read32(bytes, second), 116u);
    // Byte 8 of a chunk head is its type, 1 for states; entry indices count the header's riders,
    // so slot 3 is written as index 1.
    EXPECT_EQ(bytes[first + 8], 1);
    EXPECT_EQ(bytes[first + 9], 0) << "rider indices count over the header";
    EXPECT_EQ(bytes[first + 9 + 44], 1);
    EXPECT_EQ(read32(bytes, second + 4), 1u);

    // Played back into two other slots, the states come back as recorded.
    clear_state_history();
    current_tic = 0;
    ASSERT_EQ(open_demo_playback("@demos/default.kzdemo"), 1);
    EXPECT_EQ(demo_rider_count, 2);
    EXPECT_STREQ(demo_riders[1].name, "Pat_Q__X");
    // Played into slots 20 and 21, away from the recorded slots 0 and 3, so that both histories
    // can be compared.
    demo_riders[0].slot = 20;
    demo_riders[1].slot = 21;
    play_demo_chunks();
    EXPECT_EQ(history_entries(20), robot);
    EXPECT_EQ(history_entries(21), local);
    EXPECT_EQ(demo_read_position, (int64_t)bytes.size());
}

TEST_F(DemoRecording, AFailedWriteEndsTheRecordingWithItsWholeChunksKept)
{
    std::string log_path = test_dir() + "/demo.log";
    // The log goes to log_path, which is read back at the end.
    setenv("VOKE_LOGFILE", (">>" + log_path).c_str(), 1);
    ASSERT_NE(create_bike("cr125", 0, 1, "12", nullptr, nullptr, nullptr, nullptr), nullptr);
    ASSERT_NE(create_bike("cr125", 3, 1, "7", nullptr, nullptr, nullptr, nullptr), nullptr);
    rider_kind[0] = RIDER_ROBOT;
    rider_kind[3] = RIDER_LOCAL;
    // The header's length, from a recording of nothing but the header.
    current_tic = 0;
    start_demo_recording();
    stop_demo_recording();
    std::string bytes;
    ASSERT_TRUE(read_file(demo_path("default.kzdemo"), &bytes));
    // 97 bytes: a 9-byte head plus the two riders' 44-byte entries.
    const long header = (long)bytes.size(), chunk = 9 + 2 * 44;

    struct Case {
        const char *what;
        long limit;
        int chunks;   // whole chunks kept; -1: no file at all
    } cases[] = {
        {"the header cut short", header - 10, -1},
        {"in the head of the second chunk", header + chunk + 5, 1},
        {"in the payload of the third chunk", header + 2 * chunk + 40, 2},
        {"right after the fourth chunk", header + 4 * chunk, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removed so that a case keeping no file can be told apart from a leftover.
        remove(demo_path("default.kzdemo").c_str());
        // The child records a chunk every 16 tics until the recording ends;
        // it answers with the chunks recorded, 100 when it never ended.
        int status = run_with_file_limit(c.limit, [] {
            clear_state_history();
            current_tic = 0;
            start_demo_recording();
            int chunks = 0;
            // The loop ends as soon as a write fails and the recording closes its file.
            for (int i = 0; i < 20 && demo_record_file; i++) {
                current_tic = 16 * i;
                chunks += record_demo_states(1);
            }
            return demo_record_file ? 100 : chunks;
        });
        if (c.chunks < 0) {
            // With the header cut short, no chunk is written and the file is gone afterwards.
            EXPECT_EQ(status, 0);
            EXPECT_FALSE(file_exists(demo_path("default.kzdemo")));
            continue;
        }
        EXPECT_EQ(status, c.chunks);
        ASSERT_TRUE(read_file(demo_path("default.kzdemo"), &bytes));
        // Only whole chunks remain: with the limit 40 bytes into the third chunk, the file holds
        // the header plus 2 × 97 bytes.
        EXPECT_EQ((long)bytes.size(), header + c.chunks * chunk);
        // The reader takes every chunk and ends on the last byte.
        clear_state_history();
        current_tic = 0;
        ASSERT_EQ(open_demo_playback("@demos/default.kzdemo"), 1);
        demo_riders[0].slot = 20;
        demo_riders[1].slot = 21;
        play_demo_chunks();
        // The reader reaches the last byte, so no partial chunk was left behind.
        EXPECT_EQ(demo_read_position, (int64_t)bytes.size());
        EXPECT_EQ(history_entries(20).size(), (size_t)c.chunks);
        EXPECT_EQ(history_entries(21).size(), (size_t)c.chunks);
        close_demo_playback();
    }
    // The log line, from a recording in this process (a child under a
    // limit cannot grow the log either): the demo's name leads to a full
    // device.
    struct stat device;
    // Without /dev/full on the system the log check is skipped.
    if (stat("/dev/full", &device) != 0)
        return;
    remove(demo_path("default.kzdemo").c_str());
    // Writing through this link fails with "No space left on device", so the recording can be
    // tried in this process where the log can grow.
    ASSERT_EQ(symlink("/dev/full", demo_path("default.kzdemo").c_str()), 0);
    // The header write fails at once, so the recording never starts.
    start_demo_recording();
    EXPECT_EQ(demo_record_file, nullptr);
    ASSERT_EQ(stat("/dev/full", &device), 0);
    // The device behind the link is still a character device after the failed recording ended.
    EXPECT_TRUE(S_ISCHR(device.st_mode));
    std::string log;
    ASSERT_TRUE(read_file(log_path, &log));
    EXPECT_NE(log.find("Demo recording stopped: writing '" + demo_path("default.kzdemo") +
                       "' failed (No space left on device)"),
              std::string::npos)
        << log;
}

struct DemoBackups : testing::Test {
    void SetUp() override { reset_recording_settings(); }
    void TearDown() override
    {
        stop_demo_recording();
        set_track_folder(nullptr);
    }
};

// Backups are shifted up one number and the current demo becomes 00: with 3 kept, old 02 is
// dropped and no 03 appears; 0 or less keeps no copy of the old demo; 150 is held to the names 00
// to 99, so 98 moves to 99 and no default100 appears.
TEST_F(DemoBackups, RotationByTheBackupsSetting)
{
    struct Case {
        int backups;
        std::map<std::string, std::string> before, after;
        std::vector<std::string> absent;
    } cases[] = {
        {3,
         {{"default", "d"}, {"default00", "0"}, {"default01", "1"}, {"default02", "2"}},
         {{"default00", "d"}, {"default01", "0"}, {"default02", "1"}},
         {"default03"}},
        {0, {{"default", "d"}, {"default00", "0"}}, {{"default00", "0"}}, {"default01"}},
        {-4, {{"default", "d"}}, {}, {"default00"}},
        {150,
         {{"default", "d"}, {"default98", "98"}, {"default99", "99"}},
         {{"default00", "d"}, {"default99", "98"}},
         {"default100", "default98"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.backups);
        std::string folder = test_home_dir() + "demos/";
        // Clears default00 to default100 (%02d gives "default100" for 100) before each case, since
        // the cases share one folder.
        for (int i = 0; i <= 100; i++) {
            char name[32];
            snprintf(name, sizeof name, "default%02d.kzdemo", i);
            remove((folder + name).c_str());
        }
        for (const auto &file : c.before)
            ASSERT_TRUE(write_file(folder + file.first + ".kzdemo", file.second));
        demo_backups = c.backups;
        start_demo_recording();
        ASSERT_NE(demo_record_file, nullptr);
        stop_demo_recording();
        for (const auto &file : c.after) {
            std::string bytes;
            ASSERT_TRUE(read_file(folder + file.first + ".kzdemo", &bytes)) << file.first;
            EXPECT_EQ(bytes, file.second) << file.first;
        }
        for (const std::string &name : c.absent)
            EXPECT_FALSE(file_exists(folder + name + ".kzdemo")) << name;
        std::string fresh;
        ASSERT_TRUE(read_file(folder + "default.kzdemo", &fresh));
        // Whatever was rotated, default.kzdemo is a new recording that starts with a version 6
        // header.
        EXPECT_EQ(fresh.substr(0, 5), "KZ06 ") << "a new recording";
    }
}

// In time-trial mode the recording goes to the track's lastlap.kzdemo and the demos folder is not
// rotated.
TEST_F(DemoBackups, TimeTrialRecordsTheTracksLastLapWithoutRotation)
{
    time_trial_mode = 1;
    set_track_folder("testtrack");
    ASSERT_TRUE(write_file(test_home_dir() + "demos/default.kzdemo", "d"));
    demo_backups = 3;
    start_demo_recording();
    ASSERT_NE(demo_record_file, nullptr);
    stop_demo_recording();
    EXPECT_TRUE(file_exists(test_home_dir() + "testtrack/lastlap.kzdemo"));
    EXPECT_FALSE(file_exists(test_home_dir() + "demos/default00.kzdemo"));
    set_track_folder(nullptr);
}

// A plain file name in the demos folder is used as given; a name with a path part or ".." falls
// back to the default; each start clears demo_name.
TEST_F(DemoBackups, TheUsersNameForARecording)
{
    struct Case {
        const char *name;
        const char *kept_as;   // null: the recording keeps the default name
    } cases[] = {
        {"race one.kzdemo", "race one.kzdemo"},
        {"../outside.kzdemo", nullptr},
        {"sub/inner.kzdemo", nullptr},
        {"..", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remove(demo_path("default.kzdemo").c_str());
        strcpy(demo_name, c.name);
        start_demo_recording();
        stop_demo_recording();
        EXPECT_STREQ(demo_name, "");
        if (c.kept_as) {
            EXPECT_TRUE(file_exists(demo_path(c.kept_as)));
            EXPECT_FALSE(file_exists(demo_path("default.kzdemo")));
        } else {
            EXPECT_TRUE(file_exists(demo_path("default.kzdemo")));
            EXPECT_FALSE(file_exists(test_home_dir() + "outside.kzdemo"));
        }
    }
}

TEST_F(DemoBackups, AFileAnotherGameIsRecordingIsLeftAlone)
{
    std::string log_path = test_dir() + "/demo.log";
    setenv("VOKE_LOGFILE", (">>" + log_path).c_str(), 1);
    std::string path = demo_path("default.kzdemo");
    ASSERT_TRUE(write_file(path, "KZ06 the other game's recording"));
    // The other game's hold on the file, as its recording keeps it.
    int other = open(path.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // The locked file is neither opened for recording nor emptied, and the refusal is logged.
    start_demo_recording();
    EXPECT_EQ(demo_record_file, nullptr);
    std::string bytes;
    ASSERT_TRUE(read_file(path, &bytes));
    EXPECT_EQ(bytes, "KZ06 the other game's recording");
    std::string log;
    ASSERT_TRUE(read_file(log_path, &log));
    EXPECT_NE(log.find("Can't record the demo '" + path + "': another game is recording it"), std::string::npos)
        << log;
    // Once the other recording ends, this one takes the file.
    close(other);
    // Once the other hold is closed, the lock is free and the recording takes the file.
    start_demo_recording();
    ASSERT_NE(demo_record_file, nullptr);
    // And holds it while it records.
    other = open(path.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    // The recording's own lock makes another exclusive try fail while it records.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    stop_demo_recording();
    // Stopping releases the lock, so the same try now succeeds.
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the lock ends with the recording";
    close(other);
    ASSERT_TRUE(read_file(path, &bytes));
    EXPECT_EQ(bytes.substr(0, 5), "KZ06 ");
    EXPECT_NE(bytes, "KZ06 the other game's recording");
}

TEST(DemoCopy, CopyThroughATemporaryFile)
{
    // 5000 bytes of a repeating pattern with zero bytes in it, so the copy must carry every byte
    // and not stop at the first zero.
    std::string big(5000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7);
    std::string track = test_home_dir() + "testtrack/";
    ASSERT_TRUE(write_file(track + "lastlap.kzdemo", big));
    ASSERT_TRUE(write_file(track + "fastlap.kzdemo", "old"));

    // The copy goes through fastlap.kzdemo.tmp, which no longer exists afterwards.
    EXPECT_EQ(copy_game_file("@testtrack/lastlap.kzdemo", "@testtrack/fastlap.kzdemo"), 1);
    std::string bytes;
    ASSERT_TRUE(read_file(track + "fastlap.kzdemo", &bytes));
    EXPECT_EQ(bytes, big);
    EXPECT_FALSE(file_exists(track + "fastlap.kzdemo.tmp"));

    // A failed write keeps the old file: the temporary name is a folder.
    ASSERT_TRUE(write_file(track + "fastlap.kzdemo", "old"));
    // A folder under the temporary name makes the copy fail; the old file and the folder's
    // contents stay as they were.
    ASSERT_TRUE(write_file(track + "fastlap.kzdemo.tmp/inside", "x"));
    EXPECT_EQ(copy_game_file("@testtrack/lastlap.kzdemo", "@testtrack/fastlap.kzdemo"), 0);
    ASSERT_TRUE(read_file(track + "fastlap.kzdemo", &bytes));
    EXPECT_EQ(bytes, "old");
    EXPECT_TRUE(file_exists(track + "fastlap.kzdemo.tmp/inside"));

    // A missing source fails the copy and leaves the destination alone.
    EXPECT_EQ(copy_game_file("@testtrack/missing.kzdemo", "@testtrack/fastlap.kzdemo"), 0);
    ASSERT_TRUE(read_file(track + "fastlap.kzdemo", &bytes));
    EXPECT_EQ(bytes, "old");
}
