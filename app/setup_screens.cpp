// Keys of the bike setup screens: Bike Setup, Suspension and Gearing, and
// Advanced Stability Setup. Every edit reaches the player's bike at once.
#include "app/setup_screen_items.h"

#include <cmath>
#include <cstring>

#include "app/menu.h"
#include "app/menu_screens.h"
#include "bike/bike_state.h"
#include "net/client.h"
#include "race/race_control.h"

namespace {

// All four edges at -1, as hide_item_rect leaves them: no cursor position lies strictly inside, so
// these items can't be clicked until a draw stores their real rectangles.
constexpr WidgetRect NO_RECT = {-1, -1, -1, -1};
// Every table below points into the one global bike_setup through this reference, so an edit made
// through any of them changes the setup itself.
BikeSetup &s = bike_setup;

// Indexed by item - 6 in step with setup_screen_graphics, so the two orders must match.
const char *const GRAPHICS_TITLES[4] = {"Choose Riding Gear", "Choose Helmet", "Choose Bike Graphics",
                                        "Choose Wheel Graphics"};

// Up and down only move the selection, so they never count as an edit of the bike.
int is_move_key(int key)
{
    return key == menu_keys.up || key == menu_keys.down;
}

// The viewed bike takes the setup when it is ridden on this machine.
void apply_to_viewed_bike(int key)
{
    // Skips selection moves, a followed slot outside 0..BIKE_SLOT_COUNT-1 and any bike not ridden
    // locally.
    if (is_move_key(key) || followed_slot < 0 || followed_slot >= BIKE_SLOT_COUNT ||
        rider_kind[followed_slot] != RIDER_LOCAL)
        return;
    BikeState *bike = get_slot_bike(followed_slot);
    if (bike)
        apply_bike_setup(bike);
}

}  // namespace

// In the order of the struct's members: the three Bike Setup buttons, then the back buttons of the
// suspension and stability screens. Each starts hidden.
SetupScreenItems setup_items = {
    {"Back to Main Menu", NO_RECT},
    {"Suspension and Gearing", NO_RECT},
    {"Advanced Stability Setup", NO_RECT},
    {"Back to Bike Setup Menu", NO_RECT},
    {"Back to Bike Setup Menu", NO_RECT},
};

// Items 11 to 14 of the Bike Setup screen, read as item - 11.
Slider *const setup_screen_sliders[SETUP_SCREEN_SLIDERS] = {
    &s.auto_clutch_rpms, &s.brake_torque, &s.rear_brake_torque, &s.max_dab_speed};
// Items 15 to 24 of the Bike Setup screen, read as item - 15.
OptionList *const setup_screen_options[SETUP_SCREEN_OPTIONS] = {
    &s.arcade, &s.front_brake, &s.rear_brake, &s.stop_wheelies, &s.auto_shift,
    &s.auto_dab, &s.sticky_dab, &s.auto_align, &s.reverse_steering, &s.lean_indicator};
// Items 6 to 9 of the Bike Setup screen, read as item - 6.
GraphicsChoices *const setup_screen_graphics[4] = {&s.riding_gear, &s.helmet, &s.bike_graphics,
                                                   &s.wheel_graphics};
// Items from 1 on of Suspension and Gearing, read as menu_selection - 1 because item 0 is the back
// button; the order must match suspension_rects.
Slider *const suspension_sliders[SUSPENSION_SLIDERS] = {
    &s.fork_compression,  &s.fork_slow_compression,  &s.fork_rebound,       &s.fork_slow_rebound,
    &s.fork_spring_rate,  &s.fork_preload,           &s.fork_oil_level,     &s.shock_compression,
    &s.shock_slow_compression, &s.shock_rebound,     &s.shock_slow_rebound, &s.shock_spring_rate,
    &s.shock_preload,     &s.front_sprocket,         &s.rear_sprocket,      &s.rider_yspring,
    &s.rider_ydamping,    &s.rider_zspring,          &s.rider_zdamping,     &s.rider_mass_distribution};
// The same rule for Advanced Stability Setup: the order must match stability_rects after its back
// button.
Slider *const stability_sliders[STABILITY_SLIDERS] = {
    &s.leveling,           &s.roll_damping,         &s.roll_limit_angle,     &s.roll_limit_factor,
    &s.steering_damping,   &s.steering_strength,    &s.max_steering_force,   &s.direct_steering,
    &s.slow_damping_speed, &s.slow_damping_factor,  &s.land_damping_falloff, &s.land_damping_factor,
    &s.full_lock_speed,    &s.restricted_lock_speed, &s.restricted_lock};

// Null-terminated and indexed by menu_selection: 0-2 buttons, 3 bike, 4 name, 5 number, 6-9
// graphics, 10 stability, 11-14 sliders, 15-24 options.
const WidgetRect *const bike_setup_rects[] = {
    &setup_items.setup_back.rect, &setup_items.suspension_button.rect, &setup_items.stability_button.rect,
    &s.bike.rect, &s.name.rect, &s.number.rect,
    &s.riding_gear.list.rect, &s.helmet.list.rect, &s.bike_graphics.list.rect, &s.wheel_graphics.list.rect,
    &s.stability.rect, &s.auto_clutch_rpms.rect, &s.brake_torque.rect, &s.rear_brake_torque.rect,
    &s.max_dab_speed.rect,
    &s.arcade.rect, &s.front_brake.rect, &s.rear_brake.rect, &s.stop_wheelies.rect, &s.auto_shift.rect,
    &s.auto_dab.rect, &s.sticky_dab.rect, &s.auto_align.rect, &s.reverse_steering.rect,
    &s.lean_indicator.rect,
    nullptr,
};

const WidgetRect *const suspension_rects[] = {
    &setup_items.suspension_back.rect,
    &s.fork_compression.rect, &s.fork_slow_compression.rect, &s.fork_rebound.rect,
    &s.fork_slow_rebound.rect, &s.fork_spring_rate.rect, &s.fork_preload.rect, &s.fork_oil_level.rect,
    &s.shock_compression.rect, &s.shock_slow_compression.rect, &s.shock_rebound.rect,
    &s.shock_slow_rebound.rect, &s.shock_spring_rate.rect, &s.shock_preload.rect,
    &s.front_sprocket.rect, &s.rear_sprocket.rect, &s.rider_yspring.rect, &s.rider_ydamping.rect,
    &s.rider_zspring.rect, &s.rider_zdamping.rect, &s.rider_mass_distribution.rect,
    nullptr,
};

const WidgetRect *const stability_rects[] = {
    &setup_items.stability_back.rect,
    &s.leveling.rect, &s.roll_damping.rect, &s.roll_limit_angle.rect, &s.roll_limit_factor.rect,
    &s.steering_damping.rect, &s.steering_strength.rect, &s.max_steering_force.rect,
    &s.direct_steering.rect, &s.slow_damping_speed.rect, &s.slow_damping_factor.rect,
    &s.land_damping_falloff.rect, &s.land_damping_factor.rect, &s.full_lock_speed.rect,
    &s.restricted_lock_speed.rect, &s.restricted_lock.rect,
    nullptr,
};

// The bike chooser's callback: the current bike or an index outside the list changes nothing; a
// new bike relists its graphics and marks the client info for sending.
void choose_bike_result(int index)
{
    if (index == s.bike.selected || index < 0 || index >= s.bike.count)
        return;
    s.bike.selected = index;
    list_bike_graphics();
    client_info_changed = 1;
}

void bike_setup_key(int key)
{
    // 24 is the index of the last entry of bike_setup_rects, the one before the null.
    step_menu_selection(key, 24);
    int item = menu_selection;
    if (item <= 2) {
        // TARGETS follows the first three rects: back, suspension, stability.
        static const int TARGETS[3] = {MENU_MAIN, MENU_SUSPENSION_GEARING, MENU_ADVANCED_STABILITY};
        if (is_item_activated(bike_setup_rects[item], key))
            set_menu_state(TARGETS[item]);
        return;
    }
    if (item == 3) {
        // Space opens no chooser (opens_chooser), so it falls to handle_option_list_key with the
        // other keys.
        if (opens_chooser(&s.bike.rect, key)) {
            open_chooser(&s.bike, "Choose Bike", choose_bike_result);
            return;
        }
        // Compared before and after so only a real change of bike relists the graphics and flags
        // the client.
        int before = s.bike.selected;
        handle_option_list_key(&s.bike, key);
        if (s.bike.selected != before) {
            list_bike_graphics();
            client_info_changed = 1;
        }
        return;
    }
    if (item == 4 || item == 5) {
        TextField *field = item == 4 ? &s.name : &s.number;
        // The old text is kept so that keys that leave the text alone, such as cursor moves, don't
        // flag the client.
        char before[64];
        strcpy(before, field->text);
        handle_text_field_key(field, key);
        if (strcmp(before, field->text))
            client_info_changed = 1;
        return;
    }
    if (item <= 9) {
        // The looks go out again however they were chosen; the client waits
        // until neither this screen nor the chooser is shown.
        GraphicsChoices *g = setup_screen_graphics[item - 6];
        client_info_changed = 1;
        if (opens_chooser(&g->list.rect, key))
            open_chooser(&g->list, GRAPHICS_TITLES[item - 6], set_choice_result);
        else
            handle_option_list_key(&g->list, key);
        return;
    }
    if (item == 10) {
        // '*' on the stability slider jumps to the advanced screen instead of moving it.
        if (key == '*') {
            set_menu_state(MENU_ADVANCED_STABILITY);
            return;
        }
        // Only a change in the whole part reloads defaults: 2.75 to 3.25 floors from 2 to 3 and
        // calls default_bike_setup(3); 2.25 to 2.75 keeps the sliders as edited.
        double before = floor(s.stability.value);
        handle_slider_key(&s.stability, key);
        if (floor(s.stability.value) != before)
            default_bike_setup((int)s.stability.value);
    } else if (item <= 14) {
        handle_slider_key(setup_screen_sliders[item - 11], key);
    } else {
        handle_option_list_key(setup_screen_options[item - 15], key);
    }
    // Reached by items 10 to 24 only; the earlier branches return, so bike, name, number and looks
    // never apply here.
    apply_to_viewed_bike(key);
}

void suspension_key(int key)
{
    step_menu_selection(key, SUSPENSION_SLIDERS);
    if (menu_selection == 0) {
        if (is_item_activated(&setup_items.suspension_back.rect, key))
            set_menu_state(MENU_BIKE_SETUP);
        return;
    }
    // Minus one because entry 0 of suspension_rects is the back button.
    handle_slider_key(suspension_sliders[menu_selection - 1], key);
    apply_to_viewed_bike(key);
}

void stability_key(int key)
{
    step_menu_selection(key, STABILITY_SLIDERS);
    if (menu_selection == 0) {
        if (is_item_activated(&setup_items.stability_back.rect, key))
            set_menu_state(MENU_BIKE_SETUP);
        return;
    }
    // Minus one for the back button, as on the suspension screen.
    handle_slider_key(stability_sliders[menu_selection - 1], key);
    apply_to_viewed_bike(key);
}
