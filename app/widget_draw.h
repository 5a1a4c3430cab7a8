// Drawing the widgets: the 4:3 menu panel fitted into the window, the
// layout pen walked down a screen, framed text, and each widget drawn at
// the pen with its window-pixel rectangle stored for the mouse.
#pragma once

#include "app/bindings.h"
#include "app/widgets.h"

// Layout units from the window's left edge and upward from the panel's top.
struct LayoutPen {
    float x, y;
};
// Window pixels per layout unit (y negative: layout y grows upward).
struct PixelScale {
    float x, y;
};

// The menus' 4:3 virtual screen in a window, in window pixels: its left and
// top edges and its height.
struct MenuScreenPlace {
    float left, top, height;
};
// The margin kept all round the virtual screen, in its heights. With it the
// screen is 1/(1 + 2 MENU_MARGIN) of the window's height, so that a panel
// 32 units high has 33 1/3 units to the window's height: the smallest menu
// text (the standings table at two thirds of a unit) stays as high as the
// HUD's lines.
static const float MENU_MARGIN = 1.0f / 48.0f;
// Where the screen lies in a window of the pixels: as high as the window
// and its margins allow, centred. From 4:3 up to the widest windows it
// follows the window's height, as the HUD does; in a narrower window the
// width and its margins bound it.
MenuScreenPlace place_menu_screen(int width, int height);
// The window pixels a menu screen draws on: the virtual screen with its
// items' frames reaching a border beyond it.
WidgetRect menu_screen_rect(int width, int height);
// 1 when two rectangles share pixels.
int rects_meet(const WidgetRect &a, const WidgetRect &b);

// Starts a flat overlay (begin_flat_overlay) on a panel of the virtual
// screen (place_menu_screen) `height` units high, origin at its top-left
// corner moved by (x, y). Paired with end_overlay.
void begin_menu_panel(float height, float x, float y, LayoutPen *pen, PixelScale *scale);
// Moves the GL origin and the pen together.
void move_pen(LayoutPen *pen, const PixelScale *scale, float dx, float dy);
// The rectangle of a widget one unit high and `width` wide at the pen.
WidgetRect widget_rect(const LayoutPen *pen, const PixelScale *scale, float width);

void draw_rgba_rect(const Rgba &colour, float x0, float y0, float x1, float y1);
// The border drawn around (x0, y0)-(x1, y1): four strips, then the whole.
void draw_frame_rects(const Rgba &colour, float x0, float y0, float x1, float y1);
// Text in a frame at least `width` wide, placed by alignment (0 left, 1 right).
void draw_framed_text(const char *text, const Rgba &text_colour, const Rgba &frame_colour, float width,
                      float alignment);

void draw_button(MenuItem *item, int selected, const LayoutPen *pen, const PixelScale *scale, float width,
                 float alignment);
void draw_item_label(MenuItem *item, const LayoutPen *pen, const PixelScale *scale, float width, float alignment,
                     const Rgba &text_colour, const Rgba &frame_colour);
void draw_list_row(MenuItem *item, int selected, const LayoutPen *pen, const PixelScale *scale, float width,
                   float alignment, int row);
void draw_option_list(OptionList *list, int selected, const LayoutPen *pen, const PixelScale *scale,
                      float width, float alignment, float label_fraction);
void draw_slider(Slider *slider, int selected, const LayoutPen *pen, const PixelScale *scale, float width,
                 float alignment, float label_fraction);
void draw_text_field(TextField *field, int selected, const LayoutPen *pen, const PixelScale *scale, float width,
                     float alignment, float label_fraction);
void draw_binding_row(KeyBinding *binding, int selected, const LayoutPen *pen, const PixelScale *scale,
                      float width, float alignment, float label_fraction);

// The view the menus draw in: identity model-view, a projection of the
// frame's half extents that keeps the plane at distance 1 whatever the
// track's near and far planes, no culling, depth, lighting or fog. Paired
// with end_menu_view.
void begin_menu_view(void);
void end_menu_view(void);

// The screens' common start: the window dimmed. draw_menu adds the build
// stamp once the screen's items have their rectangles.
void draw_menu_backdrop(void);
// The window height holds this many lines of the build stamp.
static const float BUILD_STAMP_LINES = 32.0f;
// Where the build stamp goes in a window of the given pixels, for a stamp
// text_width lines wide: right-aligned in the bottom line, or in the top
// line when the bottom one would meet an item of the null-terminated list
// (hidden ones skipped). The rectangle includes the shadow.
WidgetRect place_build_stamp(const WidgetRect *const *rects, int width, int height, float text_width);
// Draws the build stamp there; returns its rectangle.
WidgetRect draw_build_stamp(const WidgetRect *const *rects);
// A quad over the whole window.
void draw_window_quad(float red, float green, float blue, float alpha);
// A screen's title, framed, 15 units wide.
void draw_menu_title(const char *title);
