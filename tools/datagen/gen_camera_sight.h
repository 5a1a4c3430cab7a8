// What a trackside camera following a rider shows of him: the picture it
// takes, aimed at him and zoomed by its autofovsize, and whether a track
// object (a tree, a marshal, a stake, the tape, a gate piece) stands in
// front of him in it. Objects go by their bounding shapes; the ground's
// sight line is the camera placement's own.
#pragma once

#include "core/alloc.h"

// An object by its bounding shape: an upright box centred on (x, z), its
// half extents along its own horizontal axis (ax, az) and across it, from
// height y0 to y1. A card (a billboard) turns to the eye: its half width
// is `across`, and `along` is 0.
struct SightObstacle {
    float x, z;
    float ax, az;
    float along, across;
    float y0, y1;
    int card;
};

// The objects of a track, binned on the ground plane so that a picture
// looks only at those near its view.
struct SightObstacles {
    GrowableArray list;        // SightObstacle
    float cell;                // feet a bin is wide
    int side;                  // bins per side
    GrowableArray *bins;       // side^2 lists of indices into list
    int *stamps;               // per object: the last look that met it
    int stamp;
};

int init_sight_obstacles(SightObstacles *obstacles);
int add_sight_obstacle(SightObstacles *obstacles, const SightObstacle &obstacle);
// Bins every object over a square of the given extent; call once all are
// added.
int bin_sight_obstacles(SightObstacles *obstacles, float extent);
void free_sight_obstacles(SightObstacles *obstacles);

// The picture a camera at the eye takes with follow on: aimed at the
// target and zoomed so that `frame` feet at its distance reach from the
// middle to the side of a 4:3 picture, in a window `aspect` times as wide
// as high (never narrower than 4:3). Level: no roll.
struct FollowPicture {
    float eye[3];
    float right[3], up[3], forward[3];
    float tx, ty;       // at depth 1 the picture spans -tx..tx and -ty..ty
    float depth;        // the target's
};
void aim_follow_picture(const float *eye, const float *target, float frame, float aspect, FollowPicture *picture);

// What a rider is in such a picture and how much of it an object in front
// of him may take.
constexpr float RIDER_LOW = 4.5f;          // feet above the course: his chest; stakes and tape reach his legs
constexpr float RIDER_HIGH = 6.5f;
constexpr float RIDER_HALF_WIDTH = 1.5f;
constexpr float MOST_OF_PICTURE = 0.04f;   // share one object nearer than the rider may cover
// The cameras are placed with a margin: no object takes more than this
// much of it in the pictures looked at, so that none takes it all in the
// pictures between them.
constexpr float PLACEMENT_MARGIN = 0.75f;

// The share of the picture the object covers where it stands in front of
// the rider (its middle nearer than he is); 0 beside or behind him.
float obstacle_picture_share(const FollowPicture *picture, const SightObstacle *obstacle);
// 1 when it stands in a sight line from the eye to the rider's body
// (RIDER_LOW to RIDER_HIGH above the course at `rider_ground`).
int obstacle_hides_rider(const FollowPicture *picture, const SightObstacle *obstacle, const float *rider_ground);
// 1 when the object spoils the picture: it hides some of the rider's body,
// or stands in front of him covering more than PLACEMENT_MARGIN x
// MOST_OF_PICTURE of it.
int obstacle_covers_rider(const FollowPicture *picture, const SightObstacle *obstacle, const float *rider_ground);
// 1 when no object spoils any of the pictures, all taken from one eye of
// a rider on the course at rider_ground.
int pictures_clear_of_obstacles(SightObstacles *obstacles, const FollowPicture *pictures, int count,
                                const float *rider_ground);
