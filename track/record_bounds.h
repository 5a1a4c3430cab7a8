// What a track's text files may make: the bounds of the records each object
// file adds and of the catalogue's long names, chosen here once. A file
// that declares no end (a few kilobytes of gzip can hold millions of
// records) is read up to its bound and cut there with one log line naming
// it; what came before the cut is kept.
#pragma once

#include <cstdint>

// Records read from one file. Our default track has 1,146 statues, 420
// billboards, 1 decal, 14 flaggers, 9 cameras and no flares; the bounds
// leave room for tracks far larger than that.
enum {
    STATUE_RECORDS_MAX = 1 << 17,
    BILLBOARD_RECORDS_MAX = 1 << 17,
    DECAL_RECORDS_MAX = 1 << 16,
    FLAGGER_RECORDS_MAX = 1 << 12,
    FLARE_RECORDS_MAX = 1 << 10,
    CAMERA_RECORDS_MAX = 1 << 12,
};

// Bytes the records of one file may hold in memory: the records, their
// names and the statues' shape copies (a name may be 1023 characters and a
// shape 4096 spheres, so the count alone does not bound them).
constexpr int64_t RECORD_BYTES_MAX = (int64_t)128 << 20;

// Bytes of a track's long name (the first line of its "desc").
enum { TRACK_LONG_NAME_MAX = 255 };

struct RecordBound {
    const char *file;    // named in the log line
    int max_records;
    int records;
    int64_t bytes;
    int cut;
};

void start_record_bound(RecordBound *bound, const char *file, int max_records);
// Counts one more record read (kept or not): 1 when it is within the
// bound; else 0, and the first time the log line "Track file '<file>' cut
// after <n> records: ...". The reader stops there.
int take_record(RecordBound *bound);
// Adds what a kept record holds: 1 when the file's records still fit in
// RECORD_BYTES_MAX; else 0 after the same log line, and the reader takes
// that record back and stops.
int hold_record_bytes(RecordBound *bound, int64_t bytes);
