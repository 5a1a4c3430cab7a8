// Nearby objects per bike: the cells of the object grid within 6 ft of the
// bike, merged into one list without duplicates, each statue collided once.
#include "bike/world_contacts.h"

#include <cmath>
#include <cstring>

#include "bike/bike_state.h"
#include "bike/crash.h"
#include "core/alloc.h"
#include "platform/work_pool.h"
#include "race/race_state.h"
#include "track/objects.h"
#include "track/terrain.h"

namespace {

// Two int lists that the merge in collide_bike_with_objects passes back and forth; an element_size
// of 0 means a list is not set up yet, so it is set up on first use.
GrowableArray scratch[2];

const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace

int collide_bike_with_statue(BikeState *bike, int index)
{
    Statue *statue = get_statue(index);
    if (!statue || !statue->shape)
        return 0;
    float position[3] = {statue->x, statue->y, statue->z};
    // A statue whose yaw_power is nonzero is tested unturned, with the identity rotation, instead
    // of with its stored orientation.
    const float *rotation = statue->yaw_power != 0.0f ? IDENTITY : statue->orientation;
    int hit = collide_bike_with_object(bike, statue->shape, nullptr, position, rotation);
    if (hit)
        statue->last_hit_tic = current_tic;
    return hit;
}

void collide_bike_with_world(BikeState *bike)
{
    collide_bike_with_terrain(bike);
    collide_bike_with_objects(bike);
}

void collide_bike_with_objects(BikeState *bike)
{
    const Terrain *terrain = current_terrain;
    if (!terrain || !bike->frame_body)
        return;
    const dReal *p = dBodyGetPosition(bike->frame_body);
    float x = (float)p[0], z = (float)p[2];
    float extent = terrain->extent;
    // The cells covering 6 ft either side of the bike. When both ends of both axes land in the
    // same cell, that cell's list is used as it stands, with no copy or merge.
    int x0 = object_grid_cell(x - 6.0f, extent), x1 = object_grid_cell(x + 6.0f, extent);
    int z0 = object_grid_cell(z - 6.0f, extent), z1 = object_grid_cell(z + 6.0f, extent);

    const GrowableArray *list;
    if (x0 == x1 && z0 == z1) {
        list = &object_grid[z0 * OBJECT_GRID_SIDE + x0];
    } else {
        for (int i = 0; i < 2; i++)
            if (!scratch[i].element_size && !init_growable_array(&scratch[i], sizeof(int)))
                return;
        // Each cell's list is merged with the list gathered so far into the other scratch list,
        // and then the two swap roles. For a 2x2 block there are four merges, current goes 0, 1,
        // 0, 1, 0, and the result ends up in scratch[0].
        int current = 0;
        // Only the starting list is emptied; each merge fills the list it writes into from its two
        // inputs.
        scratch[0].count = 0;
        for (int row = z0; row <= z1; row++)
            for (int column = x0; column <= x1; column++) {
                const GrowableArray *cell = &object_grid[row * OBJECT_GRID_SIDE + column];
                if (!merge_sorted_int_arrays(&scratch[1 - current], &scratch[current], cell))
                    return;
                current = 1 - current;
            }
        list = &scratch[current];
    }
    const int *indices = (const int *)list->data;
    // A list with no data holds no indices, so the loop is skipped.
    for (int i = 0; i < list->count && indices; i++)
        collide_bike_with_statue(bike, indices[i]);
}

namespace {

// One search buffer and one bike per slot; a job's index picks both.
BikeTerrainSearch searches[BIKE_SLOT_COUNT];
BikeState *search_bikes[BIKE_SLOT_COUNT];
int search_count;
// Holds start_work_batch's result; when it is 0, applying and finishing do not wait on the pool.
int searches_running;   // the batch runs beside the contacts being made

void search_one_bike(void *, int index)
{
    search_bike_terrain(search_bikes[index], current_terrain, &searches[index]);
}

}  // namespace

int batch_terrain_searches = 1;

int search_terrain_for_bikes(BikeState *const *bikes, int count)
{
    // Returns 0 when batching is off or count is out of range, before any slot is touched.
    if (!batch_terrain_searches || count < 0 || count > BIKE_SLOT_COUNT)
        return 0;
    // Every buffer is reserved before any job starts, so a failure leaves nothing running.
    for (int i = 0; i < count; i++)
        if (!reserve_bike_terrain_search(&searches[i], bikes[i]))
            return 0;
    // The jobs read bike pointers from this copy, not from the caller's array.
    memcpy(search_bikes, bikes, (size_t)count * sizeof *bikes);
    search_count = count;
    searches_running = start_work_batch(count, search_one_bike, nullptr);
    return 1;
}

void apply_terrain_search(BikeState *bike, int index)
{
    // An index outside the last batch is ignored, including every index after
    // finish_terrain_searches.
    if (index < 0 || index >= search_count)
        return;
    if (searches_running)
        wait_for_work_job(index);
    apply_bike_terrain(bike, current_terrain, &searches[index]);
}

void finish_terrain_searches(void)
{
    if (searches_running)
        finish_work_batch();
    // With the count set to 0, a later apply_terrain_search does nothing until the next batch.
    searches_running = 0;
    search_count = 0;
}

void free_world_contact_lists(void)
{
    for (BikeTerrainSearch &search : searches)
        free_bike_terrain_search(&search);
    free_single_terrain_search();
    free_growable_array(&scratch[0]);
    free_growable_array(&scratch[1]);
    // The zeroed element_size makes the next merge set the lists up again.
    memset(scratch, 0, sizeof scratch);
}
