// The points series shipped with the game: ".series" text files under
// "series/", each a field of robot riders and a run of rounds on the
// generated tracks, in the layout the game's series reader takes.
#pragma once

#include "tools/datagen/gen_output.h"
#include "tools/datagen/gen_track.h"

enum { SERIES_DESIGN_ROUNDS = 8, SERIES_DESIGN_ROBOTS = 16, SERIES_POINTS_READ = 40 };

struct SeriesRoundDesign {
    const char *name;
    const TrackDesign *track;
    int minutes;   // 0: the race runs by laps alone
    int laps;
};

struct SeriesDesign {
    const char *file;    // "series/cinder_hollow_cup.series"
    const char *title;
    const char *skill;   // "Novice", "Amateur" or "Expert"
    int robot_count;
    int robot_numbers[SERIES_DESIGN_ROBOTS];   // numbers of the robot table's riders
    int round_count;
    SeriesRoundDesign rounds[SERIES_DESIGN_ROUNDS];
};

extern const SeriesDesign DEFAULT_SERIES;

// The text of one series file.
int format_series_file(ByteBuffer *out, const SeriesDesign *design);
int generate_series(DataSet *set);
