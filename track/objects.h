// Track objects: statues (models standing on the ground, with an optional
// collision shape) and billboards (textured upright rectangles), their
// tables and files, and the 8 x 8 object grid that bins the statues.
#pragma once

#include <cstdint>

#include "core/alloc.h"

struct Model;
struct CollisionShape;
struct GameFile;

enum { STATUE_POSE_PARTS = 32, OBJECT_GRID_SIDE = 8 };

struct Statue {
    Model *model;
    CollisionShape *shape;    // a private copy, or null
    int texture;
    int normal_texture;
    int specular_texture;
    float x, y, z;            // y = ground height + height offset
    float height_offset;
    float yaw;
    float orientation[9];     // row-major; columns side, up, forward
    float yaw_power;          // 2^yaw when yaw >= 3.25, else 0
    int last_hit_tic;         // zero at creation
    int pose_count;           // 0 = no pose
    float *pose_centres;      // 3 floats per part
    float *pose_offsets;      // 3 floats per part
    float *pose_rotations;    // 9 floats per part
    char *names[3];           // model, texture, shape as read or copied (owned; null = none)
    // While a track script has it elsewhere: the place its file gives it,
    // which the writer saves instead of the script's.
    int file_place_kept;
    float file_x, file_height_offset, file_z, file_yaw;
};

struct Billboard {
    float x, y, z;            // y = ground height + height offset
    float width;
    float height_offset;
    float height;
    int draw_value;           // kept by the drawing code
    int texture;
    uint8_t colour[4];        // red, green, blue, alpha
    char *texture_name;       // as read, without the colour prefix (owned)
    // While a track script has moved, sized or tinted it: what its file
    // says, which the writer saves instead.
    int file_place_kept;
    float file_x, file_z, file_width;
    uint8_t file_colour[4];
};

extern GrowableArray statue_table;           // Statue
extern int statue_file_start;
extern GrowableArray billboard_table;        // Billboard
extern int billboard_file_start;
extern GrowableArray billboard_draw_slots;   // int32, two per billboard
extern GrowableArray object_grid[OBJECT_GRID_SIDE * OBJECT_GRID_SIDE];   // int32 statue indices

Statue *get_statue(int index);       // null outside the table
Billboard *get_billboard(int index);

int add_statue(float x, float height_offset, float z, float yaw, const char *model_name,
               const char *texture_name, const char *shape_name);
void place_statue(Statue *statue);
// The statue's yaw power from its yaw: 2^yaw from 3.25 up, else 0.
float statue_yaw_power(float yaw);
void free_statue(Statue *statue);
int write_statues(void);
// A track script is about to move the object: what its file says is kept
// (once) for the writers, so that Save all never stores an animation.
void keep_statue_file_place(Statue *statue);
void keep_billboard_file_place(Billboard *billboard);
// The editor moved the statue: its place as it is now is the one to save.
void forget_statue_file_place(Statue *statue);
// A new race on the track still loaded: every statue and billboard a track
// script moved, sized, tinted or posed goes back to what its file says.
void restore_file_places(void);
int add_billboard(float x, float height_offset, float z, float width, float height,
                  const char *texture_name);
int write_billboards(void);
// Frees the names the billboards keep (before the table is emptied).
void free_billboard_names(void);
void remove_billboard(int index);
int load_texture_variant(const char *name, const char *tail, const char *suffix);

// Track-load readers of the two files: records until one does not convert,
// within record_limits (track/record_bounds.h); a longer file is cut with a
// log line.
void read_statues(GameFile *file, void (*progress)(void));
void read_billboards(GameFile *file, void (*progress)(void));

// The object grid.
int object_grid_cell(float coordinate, float extent);
void grid_insert_object(int statue);
void rebuild_object_grid(void);
int create_object_grid(void);
void free_object_grid(void);
