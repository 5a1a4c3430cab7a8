// The points series the data ships, read by the game's own series reader
// from the archive alone: a new player's Points Series screen has every
// one of them, each a field of robots from the robot table over a few
// rounds on the shipped tracks.
#include "gamedata_fixture.h"

#include "app/series_files.h"
#include "race/robot_table.h"
#include "race/series.h"
#include "tools/datagen/gen_series.h"
#include "track/track.h"

#include <cstring>
#include <set>
#include <string>

namespace {

bool is_robot_number(int number)
{
    for (const RobotRow &row : robot_table)
        if (std::to_string(number) == row.number)
            return true;
    return false;
}

}  // namespace

TEST(SeriesData, TheArchiveHoldsSeriesOfAFewRoundsOnTheShippedTracksAgainstTableRobots)
{
    std::string log = capture_log();
    ASSERT_FALSE(gamedata_dir().empty());
    use_game_data(gamedata_dir() + "/packed");
    ASSERT_TRUE(scan_track_catalogue());
    read_series_files();
    ASSERT_GE(series_list.count, 1) << "no series in the archive";

    bool default_seen = false;
    for (int s = 0; s < series_list.count; s++) {
        const SeriesEvent &event = series_list.events[s];
        SCOPED_TRACE(event.title ? event.title : "(no title)");
        ASSERT_NE(event.title, nullptr);
        EXPECT_GT(strlen(event.title), 0u);
        EXPECT_GE(event.round_count, 2);
        EXPECT_LE(event.round_count, SERIES_DESIGN_ROUNDS);
        EXPECT_EQ(event.rounds_played, 0) << "the data carries no standings";
        EXPECT_GE(event.robot_skill, 0);
        EXPECT_LE(event.robot_skill, 2);
        // Every rider a robot of the table, so that each takes its own
        // number and row; none twice, or the standings would mix them up.
        ASSERT_GE(event.rider_count, 1);
        ASSERT_LE(event.rider_count, SERIES_DESIGN_ROBOTS);
        std::set<int> numbers;
        for (int i = 0; i < event.rider_count; i++) {
            EXPECT_TRUE(is_robot_number(event.rider_numbers[i])) << event.rider_numbers[i];
            EXPECT_TRUE(numbers.insert(event.rider_numbers[i]).second) << event.rider_numbers[i] << " twice";
        }
        for (int r = 0; r < event.round_count; r++) {
            const SeriesRound &round = event.rounds[r];
            SCOPED_TRACE(round.name ? round.name : "(no name)");
            ASSERT_GE(round.track, 0);
            ASSERT_LT(round.track, track_catalogue.count);
            EXPECT_TRUE(round.race_values[0] > 0 || round.race_values[1] > 0) << "a race of no length";
            // Points for every place of the field, fewer further back.
            EXPECT_GT(round.points[event.rider_count], 0);
            for (int p = 1; p < SERIES_READ_POINTS; p++)
                EXPECT_LE(round.points[p], round.points[p - 1]) << "place " << p + 1;
            EXPECT_NE(round.ranked[0], 0) << "standings are ranked after every round";
        }
        if (!strcmp(event.title, DEFAULT_SERIES.title)) {
            default_seen = true;
            EXPECT_EQ(event.round_count, DEFAULT_SERIES.round_count);
            EXPECT_EQ(std::string(event.standings_path), std::string("@") + DEFAULT_SERIES.file + "_standings");
            EXPECT_STREQ(track_catalogue.folders[event.rounds[0].track], DEFAULT_TRACK.folder);
        }
    }
    EXPECT_TRUE(default_seen);
    free_series_list();
    free_track_catalogue();
    expect_no_problem_lines(log);
}
