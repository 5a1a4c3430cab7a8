// The physics world and the counted body and joint calls.
#include "bike/physics_world.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bike/bike_create.h"
#include "race/race_state.h"
#include "platform/log.h"

// Owns the single physics world and its contact joint group. Body and joint creation is counted so
// that live totals can be checked, and every value passed to the library is checked for being
// finite first. Until create_physics_world succeeds, the creators return null and a step only
// empties the group. Contacts and angular motors go into contact_group and last one step, because
// step_physics_world empties the group after each world step. destroy_physics_world frees bikes,
// then the group, then the world, then the library, and resets every count.
dWorldID physics_world;
dJointGroupID contact_group;

// Set once dInitODE2 succeeds and cleared on close, so a failed precision check or a destroy lets
// the next create open the library again.
static int library_open;
// Joints made in contact_group since its last empty; kept apart from joints_alive because the
// group frees them all at once.
static int group_joints;
// Raised and lowered only by the counted calls below; zeroed with the world, since dWorldDestroy
// takes whatever bodies and joints remain.
static int bodies_alive;
static int joints_alive;

// Cleared by each create_physics_world and raised by physics_message.
int physics_solver_errors;

// The physics library's errors and messages go to the log; a message is
// a solver failure worth counting.
static void physics_message(int number, const char *format, va_list arguments)
{
    // Longer messages are cut to 511 characters.
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    // A message counts either by the library's LCP error number or by naming LCP in its text, so
    // solver failures sent as plain messages count too.
    if (number == d_ERR_LCP || strstr(text, "LCP"))
        physics_solver_errors++;
    // After 16 counted failures nothing more is logged, whatever the message, which keeps a solver
    // failing every step from flooding the log.
    if (physics_solver_errors <= 16)
        log_printf("Physics message %d: %s\n", number, text);
}

int create_physics_world(void)
{
    // A second call keeps the existing world and its counts.
    if (physics_world)
        return 1;
    if (!library_open) {
        if (!dInitODE2(0)) {
            log_printf("Can't initialise the physics library\n");
            return 0;
        }
        library_open = 1;
    }
    // The wrappers hand doubles straight through as dReal, so a single-precision build is refused
    // and the library closed again.
    if (!dCheckConfiguration("ODE_double_precision")) {
        log_printf("The physics library is not built with double precision\n");
        dCloseODE();
        library_open = 0;
        return 0;
    }
    // Errors counted for an earlier world are cleared here.
    dSetMessageHandler(physics_message);
    physics_solver_errors = 0;
    physics_world = dWorldCreate();
    dWorldSetGravity(physics_world, 0, -32, 0);
    contact_group = dJointGroupCreate(0);
    return 1;
}

void destroy_physics_world(void)
{
    // Bikes still built would keep handles into the world that dies here.
    if (physics_world)
        for (BikeState &bike : bike_states)
            free_bike(&bike);
    if (contact_group) {
        dJointGroupDestroy(contact_group);
        contact_group = nullptr;
    }
    // Group joints die with the group, so the count resets even when there was no group.
    group_joints = 0;
    if (physics_world) {
        // Destroying the world destroys what is left in it.
        dWorldDestroy(physics_world);
        physics_world = nullptr;
        bodies_alive = 0;
        joints_alive = 0;
    }
    // A destroy without a matching create leaves the library alone.
    if (library_open) {
        dCloseODE();
        library_open = 0;
    }
}

dBodyID create_counted_body(void)
{
    // Without a world nothing is made and nothing is counted.
    if (!physics_world)
        return nullptr;
    bodies_alive++;
    return dBodyCreate(physics_world);
}

void destroy_counted_body(dBodyID body)
{
    // A null body leaves the count unchanged, so freeing a part that was never built is allowed.
    if (!body)
        return;
    dBodyDestroy(body);
    bodies_alive--;
}

static dJointID count_joint(dJointID joint)
{
    // Shared by the three counted joint creators; a null joint is not counted.
    if (joint)
        joints_alive++;
    return joint;
}

dJointID create_counted_hinge(void)
{
    // Made with no group, so the joint is individual and must go through destroy_counted_joint,
    // not empty_contact_group.
    return physics_world ? count_joint(dJointCreateHinge(physics_world, nullptr)) : nullptr;
}

dJointID create_counted_slider(void)
{
    return physics_world ? count_joint(dJointCreateSlider(physics_world, nullptr)) : nullptr;
}

dJointID create_counted_hinge2(void)
{
    return physics_world ? count_joint(dJointCreateHinge2(physics_world, nullptr)) : nullptr;
}

void destroy_counted_joint(dJointID joint)
{
    if (!joint)
        return;
    dJointDestroy(joint);
    joints_alive--;
}

int live_body_count(void)
{
    return bodies_alive;
}

int live_joint_count(void)
{
    return joints_alive;
}

void set_body_mass_centred(dBodyID body, dMass *mass)
{
    // Shifts the inertia so it is taken about the body origin, then sets the centre to exactly
    // zero so rounding cannot leave it slightly off; a centre of (0.1, -0.2, 0) is translated by
    // (-0.1, 0.2, 0).
    dMassTranslate(mass, -mass->c[0], -mass->c[1], -mass->c[2]);
    mass->c[0] = mass->c[1] = mass->c[2] = 0;
    dBodySetMass(body, mass);
}

static bool finite3(const dReal *v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

static bool contact_is_sound(const dContact *c)
{
    const dSurfaceParameters &s = c->surface;
    if (!finite3(c->geom.pos) || !finite3(c->geom.normal) || !std::isfinite(c->geom.depth))
        return false;
    const dReal *n = c->geom.normal;
    // The negated test also rejects a NaN length; the normal need not be unit length, only
    // non-zero.
    if (!(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 0))
        return false;
    if (!std::isfinite(s.mu) || !std::isfinite(s.soft_erp) || !std::isfinite(s.soft_cfm))
        return false;
    // mu2 and fdir1 are checked only when their mode bits are set.
    if ((s.mode & dContactMu2) && !std::isfinite(s.mu2))
        return false;
    if (s.mode & dContactFDir1) {
        if (!finite3(c->fdir1))
            return false;
        const dReal *d = c->fdir1;
        if (!(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 0))
            return false;
    }
    return true;
}

dJointID create_contact_joint(const dContact *contact, dBodyID body1, dBodyID body2)
{
    // A joint needs at least one body; this also refuses a body joined to itself.
    if (!physics_world || !contact_group || (!body1 && !body2) || body1 == body2)
        return nullptr;
    if (!contact_is_sound(contact))
        return nullptr;
    dJointID joint = dJointCreateContact(physics_world, contact_group, contact);
    dJointAttach(joint, body1, body2);
    // Counted only after attaching; the count returns to zero when the group is emptied.
    group_joints++;
    return joint;
}

dJointID create_group_amotor(dBodyID body1, dBodyID body2)
{
    if (!physics_world || !contact_group || (!body1 && !body2) || body1 == body2)
        return nullptr;
    // Lives only until the next empty of the group, so the motor has to be made again each tic.
    dJointID joint = dJointCreateAMotor(physics_world, contact_group);
    dJointAttach(joint, body1, body2);
    group_joints++;
    return joint;
}

int group_joint_count(void)
{
    return group_joints;
}

void empty_contact_group(void)
{
    if (contact_group)
        dJointGroupEmpty(contact_group);
    // Reset even without a group.
    group_joints = 0;
}

int physics_step_timing;
double physics_step_seconds;
double physics_step_cpu_seconds;

static double clock_seconds(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

void step_physics_world(void)
{
    if (physics_world) {
        double start = 0.0, cpu_start = 0.0;
        // The clocks are read only with timing on.
        if (physics_step_timing) {
            start = clock_seconds(CLOCK_MONOTONIC);
            cpu_start = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
        }
        dWorldStep(physics_world, (double)TIC_LENGTH);
        if (physics_step_timing) {
            // The totals are never reset here; they keep adding across steps and across worlds.
            physics_step_cpu_seconds += clock_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
            physics_step_seconds += clock_seconds(CLOCK_MONOTONIC) - start;
        }
    }
    // Runs even without a world, so group_joints is zero after every call.
    empty_contact_group();
}

static bool finite_values(double a, double b, double c)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

void add_body_force(dBodyID body, double fx, double fy, double fz)
{
    // One non-finite component drops the whole call, never part of it.
    if (body && finite_values(fx, fy, fz))
        dBodyAddForce(body, fx, fy, fz);
}

void add_body_torque(dBodyID body, double tx, double ty, double tz)
{
    if (body && finite_values(tx, ty, tz))
        dBodyAddTorque(body, tx, ty, tz);
}

void add_body_rel_torque(dBodyID body, double tx, double ty, double tz)
{
    if (body && finite_values(tx, ty, tz))
        dBodyAddRelTorque(body, tx, ty, tz);
}

void add_body_force_at_pos(dBodyID body, const double *f, const double *p)
{
    if (body && finite_values(f[0], f[1], f[2]) && finite_values(p[0], p[1], p[2]))
        dBodyAddForceAtPos(body, f[0], f[1], f[2], p[0], p[1], p[2]);
}

void add_body_force_at_rel_pos(dBodyID body, const double *f, const double *p)
{
    if (body && finite_values(f[0], f[1], f[2]) && finite_values(p[0], p[1], p[2]))
        dBodyAddForceAtRelPos(body, f[0], f[1], f[2], p[0], p[1], p[2]);
}

void add_body_rel_force_at_rel_pos(dBodyID body, const double *f, const double *p)
{
    if (body && finite_values(f[0], f[1], f[2]) && finite_values(p[0], p[1], p[2]))
        dBodyAddRelForceAtRelPos(body, f[0], f[1], f[2], p[0], p[1], p[2]);
}

void set_joint_param(dJointID joint, int parameter, double value)
{
    if (!joint || !std::isfinite(value))
        return;
    // The setter follows the joint type; a contact or any other type ignores the parameter.
    switch (dJointGetType(joint)) {
    case dJointTypeHinge: dJointSetHingeParam(joint, parameter, value); break;
    case dJointTypeSlider: dJointSetSliderParam(joint, parameter, value); break;
    case dJointTypeHinge2: dJointSetHinge2Param(joint, parameter, value); break;
    case dJointTypeAMotor: dJointSetAMotorParam(joint, parameter, value); break;
    default: break;
    }
}

void set_joint_motor(dJointID joint, double velocity, double max_force)
{
    // Both values are checked before either is set, so a motor never gets a new velocity without
    // its force limit, or the reverse.
    if (!std::isfinite(velocity) || !std::isfinite(max_force))
        return;
    set_joint_param(joint, dParamVel, velocity);
    set_joint_param(joint, dParamFMax, max_force);
}
