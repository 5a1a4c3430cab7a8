// Counting the records a track file adds against their bound.
#include "track/record_bounds.h"

#include "platform/log.h"

RecordLimits record_limits = RECORD_LIMITS;

void start_record_bound(RecordBound *bound, const char *file, int max_records)
{
    // A null file name is logged as an empty string.
    bound->file = file ? file : "";
    bound->max_records = max_records;
    // Every file gets the same byte bound, taken from record_limits when the bound starts.
    bound->max_bytes = record_limits.bytes;
    bound->records = 0;
    bound->bytes = 0;
    bound->cut = 0;
}

static int cut_record_file(RecordBound *bound)
{
    // The line is logged once per bound. records - 1 is used because the record that crossed the
    // bound was already counted.
    if (!bound->cut)
        log_printf("Track file '%.900s' cut after %d records: at most %d records holding %lld bytes are read\n",
                   bound->file, bound->records - 1, bound->max_records, (long long)bound->max_bytes);
    bound->cut = 1;
    return 0;
}

int take_record(RecordBound *bound)
{
    if (bound->cut)
        return 0;
    bound->records++;
    // Example: with max_records 3, the fourth call raises records to 4 and cuts.
    return bound->records <= bound->max_records ? 1 : cut_record_file(bound);
}

int hold_record_bytes(RecordBound *bound, int64_t bytes)
{
    if (bound->cut)
        return 0;
    // Comparing against the room left avoids overflow in bound->bytes + bytes.
    if (bytes <= bound->max_bytes - bound->bytes) {
        bound->bytes += bytes;
        return 1;
    }
    return cut_record_file(bound);
}
