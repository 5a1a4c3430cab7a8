// What a track's text files may make: the bounds of the records each object
// file adds and of the catalogue's long names, chosen here once. A file
// that declares no end (a few kilobytes of gzip can hold millions of
// records) is read up to its bound and cut there with one log line naming
// it; what came before the cut is kept.
#pragma once

#include <cstdint>

// Records read from one file, and the bytes the records of one file may
// hold in memory: the records, their names and the statues' shape copies (a
// name may be 1023 characters and a shape 4096 spheres, so the count alone
// does not bound them). Our default track has 1,146 statues, 420
// billboards, 1 decal, 5 flaggers, 1 flare and 6 cameras; the bounds leave
// room for tracks far larger than that.
struct RecordLimits {
    int statues;
    int billboards;
    int decals;
    int flaggers;
    int flares;
    int cameras;
    int64_t bytes;
};
constexpr RecordLimits RECORD_LIMITS = {1 << 17, 1 << 17, 1 << 16, 1 << 12, 1 << 10, 1 << 12, (int64_t)128 << 20};
// The limits the readers apply: RECORD_LIMITS, or smaller ones that a fuzz
// target sets so that its inputs reach the cut within its time per input.
extern RecordLimits record_limits;

// Bytes of a track's long name (the first line of its "desc").
enum { TRACK_LONG_NAME_MAX = 255 };

struct RecordBound {
    const char *file;    // named in the log line
    int max_records;
    int64_t max_bytes;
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
// the bytes of record_limits; else 0 after the same log line, and the reader takes
// that record back and stops.
int hold_record_bytes(RecordBound *bound, int64_t bytes);
