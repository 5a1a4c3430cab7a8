// Drawing the widgets on the menu panel and storing their rectangles.
#include "app/widget_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/menu.h"
#include "render/font.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"

namespace {

// Selected widgets take selected_colours, all others item_colours.
const WidgetColours &pair_for(int selected)
{
    return selected ? selected_colours : item_colours;
}

// Text drawn at x in the model-view, then the matrix as it was.
void draw_text_at(float x, const Rgba &colour, const char *text)
{
    // The push and pop keep the x offset from adding up over later text.
    glPushMatrix();
    glTranslatef(x, 0.0f, 0.0f);
    draw_text_rgba(colour.r, colour.g, colour.b, colour.a, text);
    glPopMatrix();
}

}  // namespace

// Example, 1920x1080 with MENU_MARGIN 1/48: by height 1080/(50/48) = 1036.8, by width 1920/(4/3 +
// 1/24) ≈ 1396.4, so the height is 1036.8, the screen 1382.4 wide, left 268.8, top 21.6. Zero or
// negative sizes count as one pixel.
MenuScreenPlace place_menu_screen(int width, int height)
{
    float w = width > 0 ? (float)width : 1.0f, h = height > 0 ? (float)height : 1.0f;
    float high = fminf(h / (1.0f + 2.0f * MENU_MARGIN), w / (4.0f / 3.0f + 2.0f * MENU_MARGIN));
    return MenuScreenPlace{(w - high * 4.0f / 3.0f) * 0.5f, (h - high) * 0.5f, high};
}

WidgetRect menu_screen_rect(int width, int height)
{
    MenuScreenPlace place = place_menu_screen(width, height);
    // The screens' panels are 32 units high; frames reach a border out.
    float border = WIDGET_BORDER * place.height / 32.0f;
    float right = place.left + place.height * 4.0f / 3.0f, bottom = place.top + place.height;
    // Floor on the top-left and ceil on the bottom-right round outward, so partly covered pixels
    // stay inside the rectangle.
    return WidgetRect{(int)floorf(place.left - border), (int)floorf(place.top - border), (int)ceilf(right + border),
                      (int)ceilf(bottom + border)};
}

void begin_menu_panel(float height, float x, float y, LayoutPen *pen, PixelScale *scale)
{
    // A zero or negative height counts as one unit, keeping the division below finite.
    float u = height > 0.0f ? height : 1.0f;
    MenuScreenPlace place = place_menu_screen(window_width, window_height);
    // With the 1080-pixel example and height 32, a unit is 1036.8/32 = 32.4 pixels.
    float unit = place.height / u;   // pixels a layout unit
    // The plane at distance 1 spans the window: -W..W across, H..-H down.
    float ww = window_width > 0 ? (float)window_width : 1.0f, wh = window_height > 0 ? (float)window_height : 1.0f;
    // View units per window pixel on the plane at distance 1, across and down.
    float across = 2.0f * view_half_width / ww, down = 2.0f * view_half_height / wh;
    begin_flat_overlay();
    // Moves the origin to the screen's top-left corner on that plane; the scale after it makes one
    // layout unit `unit` pixels, y growing upward.
    glTranslatef(-view_half_width + place.left * across, view_half_height - place.top * down, -1.0f);
    glScalef(unit * across, unit * down, 1.0f);
    // The pen counts from the window's top-left in layout units, so below the top its y is
    // negative; window pixel y is pen y times scale->y.
    pen->x = x + place.left / unit;
    pen->y = y - place.top / unit;
    scale->x = unit;
    scale->y = -unit;
    // The same (x, y) goes into the GL origin here and into the pen above, keeping the two in step
    // as move_pen expects.
    glTranslatef(x, y, 0.0f);
}

void move_pen(LayoutPen *pen, const PixelScale *, float dx, float dy)
{
    // The scale is unused; GL and the pen take the same offset.
    glTranslatef(dx, dy, 0.0f);
    pen->x += dx;
    pen->y += dy;
}

WidgetRect widget_rect(const LayoutPen *pen, const PixelScale *scale, float width)
{
    // The widget spans pen.y to pen.y + 1 units upward; with scale->y negative the upper edge
    // gives the smaller pixel y. Example: pen (10, -2), scale (32.4, -32.4), width 5 gives x
    // 324..486, y 32..64 after truncation.
    return WidgetRect{(int)(pen->x * scale->x), (int)((pen->y + 1.0f) * scale->y),
                      (int)((pen->x + width) * scale->x), (int)(pen->y * scale->y)};
}

void draw_rgba_rect(const Rgba &c, float x0, float y0, float x1, float y1)
{
    draw_blended_rect(c.r, c.g, c.b, c.a, x0, y0, x1, y1);
}

void draw_frame_rects(const Rgba &c, float x0, float y0, float x1, float y1)
{
    // Strips above y1, below y0, left of x0 and right of x1, each a border thick, then one
    // rectangle over all of it.
    const float b = WIDGET_BORDER;
    draw_rgba_rect(c, x0 - b, y1, x1 + b, y1 + b);
    draw_rgba_rect(c, x0 - b, y0 - b, x1 + b, y0);
    draw_rgba_rect(c, x0 - b, y0, x0, y1);
    draw_rgba_rect(c, x1, y0, x1 + b, y1);
    draw_rgba_rect(c, x0 - b, y0 - b, x1 + b, y1 + b);
}

void draw_framed_text(const char *text, const Rgba &text_colour, const Rgba &frame_colour, float width,
                      float alignment)
{
    // Example: width 10 and text 4 wide: alignment 1 starts the text at 6, 0.5 at 3; a text wider
    // than 10 widens the frame and starts at 0.
    float t = get_text_width(text);
    float length = std::max(width, t);
    draw_frame_rects(frame_colour, 0.0f, 0.0f, length, 1.0f);
    draw_text_at((length - t) * alignment, text_colour, text);
}

void draw_item_label(MenuItem *item, const LayoutPen *pen, const PixelScale *scale, float width, float alignment,
                     const Rgba &text_colour, const Rgba &frame_colour)
{
    // The rectangle is stored before drawing, so the mouse tests what this frame drew; a null
    // label shows empty.
    item->rect = widget_rect(pen, scale, width);
    draw_framed_text(item->label ? item->label : "", text_colour, frame_colour, width, alignment);
}

void draw_button(MenuItem *item, int selected, const LayoutPen *pen, const PixelScale *scale, float width,
                 float alignment)
{
    const WidgetColours &c = pair_for(selected);
    draw_item_label(item, pen, scale, width, alignment, c.text, c.frame);
}

// The text, or as much of its start as fits the width with "..." after it.
static void fit_text_to_width(const char *text, float width, char *out, size_t size)
{
    snprintf(out, size, "%s", text ? text : "");
    if (get_text_width(out) <= width)
        return;
    // The longest start of the text that fits with the dots after it.
    static const char DOTS[] = "...";
    // high is capped so the kept start, the three dots and the terminator fit in out; sizeof DOTS
    // counts the terminator.
    size_t low = 0, high = strlen(out);
    if (high + sizeof DOTS > size)
        high = size - sizeof DOTS;
    char trial[1024];
    while (low < high) {
        // Rounding the middle up lets low = middle always advance, so the search ends when low
        // equals high; it relies on a longer start never being narrower. When even "..." alone is
        // too wide, low stays 0 and out becomes "...".
        size_t middle = (low + high + 1) / 2;
        snprintf(trial, sizeof trial, "%.*s%s", (int)middle, out, DOTS);
        if (get_text_width(trial) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    // The dots overwrite what follows the kept start.
    snprintf(out + low, size - low, "%s", DOTS);
}

void draw_list_row(MenuItem *item, int selected, const LayoutPen *pen, const PixelScale *scale, float width,
                   float alignment, int row)
{
    // Unselected rows alternate: odd rows take odd_row_colours, even ones, row 0 included,
    // even_row_colours.
    const WidgetColours &c = selected ? selected_colours : row % 2 ? odd_row_colours : even_row_colours;
    // A row is as wide as its list: a longer label is cut to fit it.
    char shown[1024];
    fit_text_to_width(item->label, width, shown, sizeof shown);
    item->rect = widget_rect(pen, scale, width);
    draw_framed_text(shown, c.text, c.frame, width, alignment);
}

void draw_option_list(OptionList *list, int selected, const LayoutPen *pen, const PixelScale *scale,
                      float width, float alignment, float label_fraction)
{
    const float b = WIDGET_BORDER;
    // The label's frame ends a border before width*label_fraction and the choice's begins a border
    // after it, room for both borders: width 20 and fraction 0.5 put the choice box at 10+b..20.
    list->rect = widget_rect(pen, scale, width);
    draw_framed_text(list->label ? list->label : "", label_colours.text, label_colours.frame,
                     width * label_fraction - b, alignment);
    glPushMatrix();
    glTranslatef(width * label_fraction + b, 0.0f, 0.0f);
    char shown[1024];
    format_shown_choice(list, shown, sizeof shown);
    const WidgetColours &c = pair_for(selected);
    draw_framed_text(shown, c.text, c.frame, width * (1.0f - label_fraction) - b, alignment);
    glPopMatrix();
}

void draw_slider(Slider *slider, int selected, const LayoutPen *pen, const PixelScale *scale, float width,
                 float alignment, float label_fraction)
{
    const float b = WIDGET_BORDER;
    slider->rect = widget_rect(pen, scale, width);
    char text[64];
    // The value box is as wide as the maximum printed with two decimals, never narrower than
    // "1000.00", so sliders with maxima up to 1000 line up.
    snprintf(text, sizeof text, "%.2f", std::max(slider->maximum, 1000.0));
    float v = get_text_width(text);
    float l = width * label_fraction;
    draw_framed_text(slider->label ? slider->label : "", label_colours.text, label_colours.frame,
                     l - v - 3.0f * b, alignment);
    glPushMatrix();
    glTranslatef(l - v - b, 0.0f, 0.0f);
    snprintf(text, sizeof text, "%.2f", slider->value);
    draw_framed_text(text, label_colours.text, label_colours.frame, v, 1.0f);
    glPopMatrix();

    float bar = l + b;
    // The bar's ends in window pixels, against which handle_slider_key maps clicks.
    slider->bar_x0 = (int)((pen->x + bar) * scale->x);
    slider->bar_x1 = (int)((pen->x + width) * scale->x);
    const WidgetColours &c = pair_for(selected);
    draw_frame_rects(c.frame, bar, 0.0f, width, 1.0f);
    double range = slider->maximum - slider->minimum;
    // An empty or inverted range gives an empty bar and values outside it are clamped. Example:
    // minimum 0, maximum 200, value 50 fills a quarter of the bar.
    double q = range > 0.0 ? (slider->value - slider->minimum) / range : 0.0;
    q = q < 0.0 ? 0.0 : q > 1.0 ? 1.0 : q;
    draw_rgba_rect(c.text, bar, 0.0f, bar + (width - bar) * (float)q, 1.0f);
}

void draw_text_field(TextField *field, int selected, const LayoutPen *pen, const PixelScale *scale, float width,
                     float alignment, float label_fraction)
{
    const float b = WIDGET_BORDER;
    field->rect = widget_rect(pen, scale, width);
    draw_framed_text(field->label ? field->label : "", label_colours.text, label_colours.frame,
                     width * label_fraction - b, alignment);
    glPushMatrix();
    glTranslatef(width * label_fraction + b, 0.0f, 0.0f);
    const WidgetColours &c = pair_for(selected);
    draw_frame_rects(c.frame, 0.0f, 0.0f, width * (1.0f - label_fraction) - b, 1.0f);
    int length = (int)strnlen(field->text, (size_t)field->capacity);
    // The cursor cell is the character at the cursor, or a space's width after the text, filled
    // grey and opaque before the text so the character shows over it.
    if (selected && field->cursor >= 0 && field->cursor <= length) {
        char before[1024];
        // The width of the text before the cursor is the cell's left edge.
        snprintf(before, sizeof before, "%.*s", field->cursor, field->text);
        char at[2] = {field->cursor < length ? field->text[field->cursor] : ' ', 0};
        float x0 = get_text_width(before), x1 = x0 + get_text_width(at);
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glColor4f(0.5f, 0.5f, 0.5f, 1.0f);
        glBegin(GL_QUADS);
        glVertex2f(x0, 0.0f);
        glVertex2f(x0, 1.0f);
        glVertex2f(x1, 1.0f);
        glVertex2f(x1, 0.0f);
        glEnd();
    }
    draw_text_at(0.0f, c.text, field->text);
    glPopMatrix();
}

void draw_binding_row(KeyBinding *binding, int selected, const LayoutPen *pen, const PixelScale *scale,
                      float width, float alignment, float label_fraction)
{
    const float b = WIDGET_BORDER;
    binding->rect = widget_rect(pen, scale, width);
    draw_framed_text(binding->label, label_colours.text, label_colours.frame, width * label_fraction - b,
                     alignment);
    char text[1100];
    binding_row_text(binding, text, sizeof text);
    glPushMatrix();
    glTranslatef(width * label_fraction + b, 0.0f, 0.0f);
    const WidgetColours &c = pair_for(selected);
    draw_framed_text(text, c.text, c.frame, width * (1.0f - label_fraction) - b, alignment);
    glPopMatrix();
}

void begin_menu_view(void)
{
    // Enable bits are pushed so end_menu_view restores culling, depth, lighting and fog.
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Half extents of 0.5 at near 0.5 widen to the full view_half_width and view_half_height at
    // distance 1, where begin_menu_panel draws; far 2 keeps that plane inside.
    glFrustum(-0.5 * view_half_width, 0.5 * view_half_width, -0.5 * view_half_height, 0.5 * view_half_height, 0.5,
              2.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void end_menu_view(void)
{
    // Pops in the reverse order of begin_menu_view's pushes.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}

void draw_window_quad(float red, float green, float blue, float alpha)
{
    // One text line as high as the window: x 0..W/H, y 0..1.
    begin_text_overlay(1.0f);
    // The width in lines is the aspect ratio; a zero half height gives 1.
    float right = view_half_height > 0.0f ? view_half_width / view_half_height : 1.0f;
    draw_blended_rect(red, green, blue, alpha, 0.0f, 0.0f, right, 1.0f);
    end_overlay();
}

void draw_menu_backdrop(void)
{
    draw_window_quad(0.2f, 0.2f, 0.2f, 0.5f);
}

int rects_meet(const WidgetRect &a, const WidgetRect &b)
{
    // Strict: rectangles that only share an edge, as a.x1 == b.x0, don't meet.
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

WidgetRect place_build_stamp(const WidgetRect *const *rects, int width, int height, float text_width)
{
    // Example, 1920x1080: a line is 33.75 pixels; a stamp 10 lines wide spans x 1582..1920 and y
    // 1046..1083, the last 3 pixels for the shadow.
    float line = (float)height / BUILD_STAMP_LINES;
    // The shadow reaches a sixteenth of a line right and down.
    WidgetRect stamp = {width - (int)ceilf(text_width * line), height - (int)ceilf(line), width,
                        height + (int)ceilf(line / 16)};
    // Items are framed a border beyond their rectangles.
    int border = (int)ceilf(WIDGET_BORDER * line);
    for (int i = 0; rects && rects[i]; i++) {
        const WidgetRect &r = *rects[i];
        // Hidden rectangles, hide_item_rect's -1s, are skipped.
        if (r.x1 <= r.x0)
            continue;
        WidgetRect framed = {r.x0 - border, r.y0 - border, r.x1 + border, r.y1 + border};
        if (rects_meet(stamp, framed)) {
            // Meeting any framed item moves the stamp to the top line: y 0..ceil(33.75*17/16) = 36
            // in the example.
            stamp.y0 = 0;
            stamp.y1 = (int)ceilf(line * 17 / 16);
            break;
        }
    }
    return stamp;
}

WidgetRect draw_build_stamp(const WidgetRect *const *rects)
{
    const float lines = BUILD_STAMP_LINES;
    begin_text_overlay(lines);
    float right = view_half_height > 0.0f ? lines * view_half_width / view_half_height : lines;
    WidgetRect stamp = place_build_stamp(rects, window_width, window_height, get_text_width(BUILD_STAMP));
    // A positive top means the bottom line: the text moves lines-1 lines down from the first; the
    // top placement draws where the overlay starts.
    if (stamp.y0 > 0)
        glTranslatef(0.0f, 1.0f - lines, 0.0f);
    draw_text_right_shadowed(0.75f, 0.75f, 0.75f, 1.0f, right, BUILD_STAMP);
    end_overlay();
    return stamp;
}

void draw_menu_title(const char *title)
{
    // Left-aligned in a frame at least 15 units wide.
    draw_framed_text(title, label_colours.text, label_colours.frame, 15.0f, 0.0f);
}
