// A bike's gate record and what is derived from it: the lap arithmetic over
// the track's lap layout, lap times, the finish rule, the off-course test
// and rider visibility, mean section times for missed-gate penalties, and
// the lap pool row of a gate count.
#include "race/gates.h"

#include <climits>

#include "bike/bike_state.h"
#include "net/client.h"
#include "race/history.h"
#include "race/lap_pool.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "race/results.h"
#include "track/timing.h"

// Seconds added to the allowed time in is_gate_section_slow; is_rider_set_aside also waits this
// many seconds after the drop before it sets any rider aside.
float off_course_bias = 10.0f;
// Multiplies the reference rider's gate-to-gate seconds in is_gate_section_slow.
float off_course_scale = 1.5f;

namespace {

// Returned by average_section_time when no rider gives a sample: sixty seconds in tics.
const int NO_RIDERS_SECTION_TICS = 60 * TIC_RATE;
const int PENALTY_SLACK_TICS = 5 * TIC_RATE;   // 640: five seconds

// Saturates wide tic sums and differences to the int range instead of letting them wrap.
int clamp_to_int(long long value)
{
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
}

// F and P, held to the lap list's room.
int first_lap_gates(void)
{
    int f = lap_gate_list.first_lap_count;
    return f < 0 ? 0 : f > LAP_GATE_SLOTS ? LAP_GATE_SLOTS : f;
}

int gates_per_lap(void)
{
    int p = lap_gate_list.normal_lap_count;
    // The normal lap gets only the slots left after the first lap, so f + (gate - f) % p always
    // stays below LAP_GATE_SLOTS.
    int room = LAP_GATE_SLOTS - first_lap_gates();
    return p < 0 ? 0 : p > room ? room : p;
}

// An unset gate time reads -1: set_gate_time fills gaps with it and get_gate_time returns it out
// of range.
int is_known(int tic)
{
    return tic >= 0;
}

// Counted for the race's mean times: a local rider only offline or while
// the local player rides.
int counts_for_section_times(int slot)
{
    // Remote and robot riders always count.
    if (rider_kind[slot] != RIDER_LOCAL)
        return 1;
    // Online, a local rider counts only while it holds a gate position, so a watching client adds
    // nothing.
    return net_socket == -1 || local_gate_position != NO_SLOT;
}

// The tics from gate start to gate end with every gate between known; 0
// when not all are known. Below gate 0 a section starts at the gate drop,
// as the missed-gate penalty counts a rider's own run from it.
int section_sample(const BikeState *bike, long long start, long long end, long long *tics)
{
    int from = start < 0 ? race_settings.start_tic : get_gate_time(bike, (int)start);
    int to = end < 0 || end > INT_MAX ? -1 : get_gate_time(bike, (int)end);
    if (!is_known(from) || !is_known(to))
        return 0;
    // Every gate between the two ends must also be known, so a skipped gate voids the sample
    // rather than stretching it.
    for (long long g = start + 1; g < end; g++)
        if (g < 0 || !is_known(get_gate_time(bike, (int)g)))
            return 0;
    *tics = (long long)to - from;
    return 1;
}

// A rider's contribution to average_section_time; 0 when it has none.
int rider_section_time(const BikeState *bike, int first, int last, long long *tics)
{
    int f = first_lap_gates(), p = gates_per_lap();
    if (first < f) {
        long long sample;
        if (!section_sample(bike, first, last, &sample) || sample < 0)
            return 0;
        *tics = sample;
        return 1;
    }
    // Beyond the first lap the section repeats once per normal lap; a track
    // without a normal lap has no such section.
    if (p <= 0)
        return 0;
    // Maps the section onto its place in the first repeat of the normal lap: with f = 10 and p =
    // 6, first = 20 gives start 14.
    long long start = f + (first - f) % p;
    long long end = start + ((long long)last - first);
    long long sum = 0;
    int samples = 0;
    // Steps one normal lap at a time while the bike has passed the section's end gate, averaging
    // each complete sample.
    for (; bike->gates_passed > end; start += p, end += p) {
        long long sample;
        if (section_sample(bike, start, end, &sample)) {
            sum += sample;
            samples++;
        }
    }
    // A negative mean is treated as no contribution.
    if (samples == 0 || sum / samples < 0)
        return 0;
    *tics = sum / samples;
    return 1;
}

}  // namespace

int track_has_timing(void)
{
    // Timing needs both timing gates and at least one lap list entry.
    return timing_gate_count > 0 && first_lap_gates() + gates_per_lap() > 0;
}

int get_lap_list_entry(int gate)
{
    int f = first_lap_gates(), p = gates_per_lap();
    if (gate < 0)
        return -1;
    if (gate < f)
        return lap_gate_list.entries[gate];
    if (p <= 0)
        return -1;
    // Gates past the first lap wrap into the normal lap: f = 10, p = 6, gate 23 reads entries[11].
    return lap_gate_list.entries[f + (gate - f) % p];
}

int get_gates_passed(const BikeState *bike)
{
    return bike->gates_passed;
}

int get_gate_time(const BikeState *bike, int gate)
{
    const GrowableArray *times = &bike->gate_times;
    // Also -1 when the array holds something other than ints.
    if (gate < 0 || gate >= times->count || !times->data || times->element_size != (int)sizeof(int))
        return -1;
    return ((const int *)times->data)[gate];
}

void set_gate_time(BikeState *bike, int gate, int tic)
{
    GrowableArray *times = &bike->gate_times;
    if (gate < 0 || gate >= GATE_INDEX_LIMIT || times->element_size != (int)sizeof(int))
        return;
    // New entries between the old end and the gate are filled with -1 so they read as unknown; a
    // failed append leaves the time unwritten.
    while (times->count <= gate) {
        int *entry = (int *)append_to_growable_array(times);
        if (!entry)
            return;
        *entry = -1;
    }
    ((int *)times->data)[gate] = tic;
}

void set_gates_passed(BikeState *bike, int count)
{
    if (count < 0)
        count = 0;
    if (count > GATE_INDEX_LIMIT)
        count = GATE_INDEX_LIMIT;
    // Moving back clears the finished latch so check_bike_finished judges the bike again.
    if (count < bike->gates_passed)
        bike->finished = 0;
    // Times beyond the new count are dropped.
    if (bike->gate_times.count > count)
        bike->gate_times.count = count;
    bike->gates_passed = count;
    bike->race_flag = 0;
    bike->in_gate_passed_last = 0;
}

// Completed laps: with f = 10 and p = 6, 9 gates give 0, 10 to 15 give 1, and 16 gives 2.
int lap_of_gates(int gates)
{
    int f = first_lap_gates(), p = gates_per_lap();
    if (p <= 0 || gates < f)
        return 0;
    return (gates - f) / p + 1;
}

// The index of the lap's last gate: lap 1 gives f - 1, and lap 2 gives f + p - 1, which is 15 for
// the numbers above.
int lap_end_gate(int lap)
{
    if (lap <= 0)
        return 0;
    return clamp_to_int((long long)first_lap_gates() + (long long)gates_per_lap() * (lap - 1) - 1);
}

// Gives completed laps and gates into the current lap; with f = 10, p = 6 and 16 gates that is lap
// 2, gate 0.
void get_lap_progress(const BikeState *bike, int *lap, int *gate)
{
    int f = first_lap_gates(), p = gates_per_lap(), g = bike->gates_passed;
    if (!track_has_timing()) {
        *lap = 0;
        *gate = 0;
    } else if (p <= 0 || g < f) {
        *lap = 0;
        *gate = g;
    } else {
        *lap = (g - f) / p + 1;
        *gate = (g - f) % p;
    }
}

// For the same 16 gates this returns 1, since the offset past the lap start is counted from 1.
int get_lap_gate(const BikeState *bike)
{
    int f = first_lap_gates(), p = gates_per_lap(), g = bike->gates_passed;
    if (!track_has_timing())
        return 0;
    if (p <= 0 || g < f)
        return g;
    return (g - f) % p + 1;
}

// A negative lap means the last completed lap; a lap not yet completed gives 0.
int get_lap_tics(const BikeState *bike, int lap)
{
    if (!track_has_timing())
        return 0;
    int laps = lap_of_gates(bike->gates_passed);
    if (lap < 0)
        lap = laps;
    if (lap <= 0 || lap > laps)
        return 0;
    int start, end;
    if (lap == 1) {
        int f = first_lap_gates();
        // A first lap with no gates has no end to time.
        if (f == 0)
            return 0;
        start = race_settings.start_tic;
        end = get_gate_time(bike, f - 1);
    } else {
        start = get_gate_time(bike, lap_end_gate(lap - 1));
        end = get_gate_time(bike, lap_end_gate(lap));
        if (!is_known(start))
            return 0;
    }
    if (!is_known(end))
        return 0;
    return clamp_to_int((long long)end - start);
}

float get_lap_time(const BikeState *bike, int lap)
{
    return (float)get_lap_tics(bike, lap) * TIC_LENGTH;
}

int get_best_lap(const BikeState *bike, int *tics)
{
    int best = 0, best_tics = 0;
    int laps = lap_of_gates(bike->gates_passed);
    // Starts at lap 2, leaving out the first lap, which runs from the drop. Strict < keeps the
    // earliest of equal laps; none gives lap 0 and 0 tics.
    for (int lap = 2; lap <= laps; lap++) {
        int t = get_lap_tics(bike, lap);
        if (t > 0 && (best == 0 || t < best_tics)) {
            best = lap;
            best_tics = t;
        }
    }
    *tics = best_tics;
    return best;
}

// Once the leader of the running order has a known time at the final lap's end gate, a bike
// finishes at the end of any lap it completes at or after that time. Finishing latches until
// set_gates_passed moves the bike back.
int check_bike_finished(BikeState *bike)
{
    if (!track_has_timing())
        return 0;
    if (bike->finished)
        return 1;
    if (running_order_count < 1)
        return 0;
    const BikeState *leader = get_slot_bike(running_order[0].slot);
    if (!leader)
        return 0;
    int final_gate = lap_end_gate(race_settings.final_lap);
    int leader_time = get_gate_time(leader, final_gate);
    if (leader->gates_passed <= final_gate || !is_known(leader_time))
        return 0;
    int f = first_lap_gates(), g = bike->gates_passed;
    // Before the first lap ends, or without a normal lap, gate 0's time stands in.
    int last_end = gates_per_lap() > 0 && g >= f ? lap_end_gate(lap_of_gates(g)) : 0;
    int own_time = get_gate_time(bike, last_end);
    if (!is_known(own_time) || own_time < leader_time)
        return 0;
    bike->finished = 1;
    return 1;
}

// Slow when the bike's time from the nearest known gate among the three before `gate` (else the
// drop) to the first known gate from `gate` on (else now) is at least the allowed time. The
// allowed time comes from the first rider in the running order with both times known: a 4 s
// reference gives 4 × 1.5 + 10 = 16 s. Returns 0 as soon as a rider met earlier in the order has
// not passed the gate.
int is_gate_section_slow(const BikeState *bike, int gate)
{
    int low = gate - 3 > 0 ? gate - 3 : 0;
    long long a = race_settings.start_tic, b = current_tic;
    for (int g = gate - 1; g >= low; g--)
        if (is_known(get_gate_time(bike, g))) {
            a = get_gate_time(bike, g);
            break;
        }
    for (int g = gate; g < bike->gates_passed; g++)
        if (is_known(get_gate_time(bike, g))) {
            b = get_gate_time(bike, g);
            break;
        }
    for (int i = 0; i < running_order_count && i < BIKE_SLOT_COUNT; i++) {
        const BikeState *rider = get_slot_bike(running_order[i].slot);
        if (!rider)
            continue;
        if (rider->gates_passed <= gate)
            return 0;
        int before = get_gate_time(rider, gate - 1), at = get_gate_time(rider, gate);
        if (!is_known(before) || !is_known(at))
            continue;
        float allowed = (float)(at - before) * TIC_LENGTH * off_course_scale + off_course_bias;
        return (float)(b - a) * TIC_LENGTH >= allowed;
    }
    return 0;
}

int is_rider_off_course(const BikeState *bike)
{
    int n = bike->gates_passed;
    // Includes gate n, which is not yet passed, so the time since the bike's last gate is judged
    // against the reference.
    for (int g = n - 3 > 1 ? n - 3 : 1; g <= n; g++)
        if (is_gate_section_slow(bike, g))
            return 1;
    return 0;
}

// Other riders are set aside when their states are a second old. Otherwise, with two or more
// riders, enough time since the drop and our own bike racing, they are set aside when finished,
// not started or off course.
int is_rider_set_aside(int slot)
{
    BikeState *own = get_slot_bike(own_slot);
    BikeState *bike = get_slot_bike(slot);
    if (!own || !bike || slot == own_slot)
        return 0;
    if ((long long)current_tic - (long long)last_state_tic[slot] >= TIC_RATE)
        return 1;
    double since_start = ((double)current_tic - race_settings.start_tic) * TIC_LENGTH;
    if (running_order_count < 2 || !(since_start >= off_course_bias))
        return 0;
    if (check_bike_finished(own) || own->gates_passed == 0 || is_rider_off_course(own))
        return 0;
    return check_bike_finished(bike) || bike->gates_passed == 0 || is_rider_off_course(bike);
}

int is_rider_hidden(int slot)
{
    if (!get_slot_bike(slot))
        return 1;
    int kind = rider_kind[slot];
    // Online without a gate position this client only watches, so local riders other than the
    // followed one are hidden.
    if (net_socket != -1 && local_gate_position == NO_SLOT && kind == RIDER_LOCAL &&
        slot != followed_slot)
        return 1;
    if (kind == RIDER_LOCAL || kind == RIDER_ROBOT)
        return 0;
    int older, newer;
    if (!find_history_pair(slot, current_tic, &older, &newer))
        return 1;
    if (older < 0 || older >= HISTORY_LENGTH || newer < 0 || newer >= HISTORY_LENGTH)
        return 1;
    long long older_tic = state_history[slot].ticks[older];
    long long newer_tic = state_history[slot].ticks[newer];
    // A remote rider is hidden unless its history reaches to within a second of now on both sides.
    if (current_tic < older_tic - TIC_RATE || newer_tic + TIC_RATE < current_tic)
        return 1;
    return is_rider_set_aside(slot);
}

int average_section_time(int first, int last)
{
    if (running_order_count <= 0)
        return NO_RIDERS_SECTION_TICS;
    if (last < first)
        return NO_RIDERS_SECTION_TICS;   // no section ends before it starts
    long long sum = 0;
    int riders = 0;
    for (int i = 0; i < running_order_count && i < BIKE_SLOT_COUNT; i++) {
        int slot = running_order[i].slot;
        const BikeState *bike = get_slot_bike(slot);
        long long tics;
        if (!bike || !counts_for_section_times(slot) || !rider_section_time(bike, first, last, &tics))
            continue;
        sum += tics;
        riders++;
    }
    // The mean over counted riders: samples of 1280 and 1920 give 1600.
    return riders ? clamp_to_int(sum / riders) : NO_RIDERS_SECTION_TICS;
}

// The row counts timing entries among the gates passed. In a later lap it adds the completed
// normal laps' rows: first_rows 4, lap_rows 3, f = 10, p = 6 and 23 gates give lap_first_row 10,
// plus entries[10] if that entry times.
void lap_row_for_gates(int gates, int *row, int *lap_first_row)
{
    int f = first_lap_gates(), p = gates_per_lap();
    int first_rows = lap_gate_list.first_lap_timing, lap_rows = lap_gate_list.normal_lap_timing;
    if (gates < 0 || gates < f) {
        int count = 0;
        for (int g = 0; g < gates; g++)
            if (lap_gate_list.entries[g] < NOT_TIMING_MARK)
                count++;
        *row = count;
        *lap_first_row = 0;
        return;
    }
    if (p <= 0) {
        // No normal lap: the first lap's last row is the only one to give.
        *row = first_rows > 0 ? first_rows - 1 : 0;
        *lap_first_row = 0;
        return;
    }
    long long first_row = first_rows + (long long)((gates - f) / p) * lap_rows;
    int count = 0;
    for (int g = 0; g < (gates - f) % p; g++)
        if (lap_gate_list.entries[f + g] < NOT_TIMING_MARK)
            count++;
    *row = clamp_to_int(first_row + count);
    *lap_first_row = clamp_to_int(first_row);
}

int estimate_lap_candidate_time(const LapCandidate *candidate)
{
    long long runs = candidate->runs, penalties = candidate->penalties;
    long long estimate;
    if (runs <= 0) {
        // With no runs, a quarter is added to the pair time (1000 gives 1250), plus the slack if
        // any penalty exists.
        estimate = (long long)candidate->pair_time * 5 / 4;
        if (penalties > 0)
            estimate += PENALTY_SLACK_TICS;
    } else {
        if (penalties < 0)
            penalties = 0;
        // The slack is weighted by the share of penalties: 3 runs and 1 penalty add 640 / 4 = 160.
        estimate = candidate->pair_sum / runs + PENALTY_SLACK_TICS * penalties / (runs + penalties);
    }
    return clamp_to_int(estimate);
}
