// Points series files: the title, the field of robots and their skill, then
// every round with its track, race length, the points for places 1 to 40
// and the flag that ranks the standings after it.
#include "tools/datagen/gen_series.h"

namespace {

// Points for places 1 to 20; places past the twentieth score nothing.
const int PLACE_POINTS[20] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

}  // namespace

// Seven robots drawn from every part of the robot table (125s,
// four-strokes, painted 250s) over three rounds of the default track.
const SeriesDesign DEFAULT_SERIES = {
    "series/cinder_hollow_cup.series",
    "Cinder Hollow Cup",
    "Novice",
    7,
    {21, 27, 34, 45, 58, 66, 83},
    3,
    {
        {"Opening Round", &DEFAULT_TRACK, 0, 3},
        {"Second Round", &DEFAULT_TRACK, 0, 3},
        {"Final", &DEFAULT_TRACK, 0, 4},
    },
};

int format_series_file(ByteBuffer *out, const SeriesDesign *d)
{
    int ok = buffer_printf(out, "\"%s\"\n%d %s\n", d->title, d->robot_count, d->skill);
    for (int i = 0; ok && i < d->robot_count; i++)
        ok = buffer_printf(out, i + 1 < d->robot_count ? "%d " : "%d\n", d->robot_numbers[i]);
    ok = ok && buffer_printf(out, "%d\n", d->round_count);
    for (int r = 0; ok && r < d->round_count; r++) {
        const SeriesRoundDesign *round = &d->rounds[r];
        ok = buffer_printf(out, "\"%s\" %s %d %d\n", round->name, round->track->folder, round->minutes, round->laps);
        for (int place = 0; ok && place < SERIES_POINTS_READ; place++)
            ok = buffer_printf(out, place + 1 < SERIES_POINTS_READ ? "%d " : "%d\n",
                               place < 20 ? PLACE_POINTS[place] : 0);
        // Standings are ranked after every round.
        for (int k = 0; ok && k < SERIES_POINTS_READ; k++)
            ok = buffer_printf(out, k + 1 < SERIES_POINTS_READ ? "%d " : "%d\n", k == 0 ? 1 : 0);
    }
    return ok;
}

int generate_series(DataSet *set)
{
    ByteBuffer text = {};
    int ok = format_series_file(&text, &DEFAULT_SERIES) && put_buffer_file(set, DEFAULT_SERIES.file, &text);
    free_buffer(&text);
    return ok;
}
