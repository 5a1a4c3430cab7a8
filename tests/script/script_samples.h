// Track scripts shared by the script tests and the seeds of the "script_text"
// fuzz target: one that calls every native and prelude function, and the
// hostile ones the tests expect the game to survive.
#pragma once

#include <string>

// Calls every native and prelude function with good and bad arguments.
inline const char *const EVERY_FUNCTION_SCRIPT = R"js(
var v = [], m = [], tex = kz.read_texture('@fuzz/tile.png'), snd = kz.add_sound('@fuzz/sound.raw');
kz.message('loaded ' + kz.max_slots + ' ' + kz.first_lap_length + ' ' + kz.normal_lap_length);
kz.begin_custom_frame(tex); kz.paste_custom_frame(tex, 0, 0, 0, 0.5, 0.5, 0.5, 0.5); kz.end_custom_frame(tex);
kz.tic_handler = function (s) {
    var order = kz.get_running_order();
    for (var slot = -1; slot < 3; slot++) {
        kz.get_rider_down(slot); kz.get_timing_position(slot); kz.get_timing(slot, 0);
        kz.get_rider_number(slot); kz.get_rider_name(slot); kz.get_bike_model(slot);
        kz.get_position(slot); kz.get_velocity(slot);
        kz.get_front_contact_depth(slot); kz.get_rear_contact_depth(slot);
        kz.get_front_contact_position(slot, v); kz.get_front_contact_slip(slot, v);
        kz.get_front_contact_velocity(slot, v); kz.get_rear_contact_position(slot, v);
        kz.get_rear_contact_slip(slot, v); kz.get_rear_contact_velocity(slot, v);
    }
    kz.get_running_count(); kz.get_running_order_slot(0); kz.get_running_order_position(0);
    kz.get_running_order_time(0); kz.get_seconds_per_tic(); kz.get_first_lap_length();
    kz.get_normal_lap_length(); kz.get_finish_laps(); kz.get_finish_time(); kz.get_gate_drop_time();
    kz.lap_to_index(2); kz.index_to_lap(17);
    var h = kz.get_elevation(100 + s, 200) + kz.get_tile_number(30, 40 + s);
    kz.move_statue(1, 100 + s, 1, 210, s); kz.move_statue_absolute(2, 90, h, 90, [1, 0, 0, 0, 1, 0, 0, 0, 1]);
    kz.move_statue(0, 1, 1, 1, 0); kz.move_statue(-1, NaN, 1, 1, 0);
    kz.pose_statue(1, 2, [0, 1, 0, 0, 2, 0], [s, 0, 0, 0, s, 0], [1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1]);
    kz.pose_statue(2, 33, [], [], []);
    kz.move_billboard(0, 100, 2 + s, 220); kz.move_billboard_absolute(1, 5, 6, 7);
    kz.size_billboard(1, 3 + s); kz.color_billboard(0, 1, 0.5, s, 2); kz.move_billboard(-1, 0, 0, 0);
    kz.start_sound(snd); kz.set_sound_loop(snd, 1); kz.set_sound_freq(snd, 11025); kz.set_sound_vol(snd, 0.5);
    kz.set_sound_pos(snd, 1, 2, 3); kz.set_sound_vel(snd, 0, 0, 1); kz.stop_sound(snd);
};
kz.frame_handler = function (s) { kz.get_camera_location(v, m); kz.message('frame ' + s); };
)js";

// Each runs past its budget in one of the hooks.
inline const char *const LOOPING_HOOK_SCRIPTS[] = {
    "kz.tic_handler = function () { for (;;) {} };",
    "kz.frame_handler = function () { for (;;) {} };",
    // Catching the stop does not help.
    "kz.tic_handler = function () { for (;;) { try { for (;;) {} } catch (e) {} finally {} } };",
    "kz.frame_handler_ = function () { while (true) { try { throw 1; } catch (e) { continue; } } };",
    // A coroutine of the engine's own is stopped all the same.
    "kz.tic_handler = function () { var t = new Duktape.Thread(function () { for (;;) {} });"
    " Duktape.Thread.resume(t); };",
};

inline const char *const LOOPING_LOAD_SCRIPT = "var started = 1; for (;;) {}";

// Getters and proxies on the hook path: thrown errors are hook errors, loops
// run out of time.
struct HookPathScript {
    const char *text;
    int runs_out_of_time;
};
inline const HookPathScript HOOK_PATH_SCRIPTS[] = {
    {"Object.defineProperty(kz, 'tic_handler_', {get: function () { throw new Error('getter'); }});", 0},
    {"Object.defineProperty(kz, 'tic_handler_', {get: function () { for (;;) {} }});", 1},
    {"kz = new Proxy({}, {get: function () { throw new Error('trap'); }});", 0},
    {"kz = new Proxy({}, {get: function () { for (;;) {} }});", 1},
    {"kz = new Proxy(kz, {get: function (t, k) { return t[k]; }});", 0},
    {"Object.defineProperty(this, 'kz', {get: function () { throw 'global getter'; }});", 0},
    {"kz.tic_handler_ = new Proxy(function () {}, {apply: function () { throw 'apply'; }});", 0},
};

inline const char *const LOOPING_TO_STRING_SCRIPT =
    "kz.tic_handler = function () { throw {toString: function () { for (;;) {} }}; };";
inline const char *const THROWING_TO_STRING_SCRIPT =
    "kz.tic_handler = function () { throw {toString: function () { throw 2; }}; };";

// Fills the heap at load and keeps it; then the tic hook keeps catching the
// refusal.
inline const char *const HOARDING_SCRIPT =
    "var hoard = [];\n"
    "kz.tic_handler = function () {"
    " for (;;) { try { hoard.push(new ArrayBuffer(65536)); } catch (e) {} } };\n"
    "(function () { for (;;) hoard.push(new ArrayBuffer(1 << 20)); })();";

// Nested arrays until the heap is full (found by fuzzing): every
// allocation the full heap refused ran up to ten collections of it, each
// walking every array, and none checked the budget.
inline const char *const HEAP_FILLING_SCRIPT =
    "var a = []; for (var i = 0; i < 5e57; i++) a = [a]; JSON.stringify(a);";
// The same in the tic hook; with the heap held near its cap by arrays the
// load nests (grow(n) adds n), the hook fills the rest at once.
inline const char *const HEAP_FILLING_HOOK_SCRIPT =
    "var held = [];\n"
    "function grow(n) { for (var i = 0; i < n; i++) held = [held]; }\n"
    "kz.tic_handler = function () {"
    " var a = []; for (var i = 0; i < 5e57; i++) a = [a]; JSON.stringify(a); };\n";

inline const char *const REGEXP_SCRIPTS[] = {
    "kz.tic_handler = function () { /(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaa'); };",
    // Each match below the step limit, again and again.
    "kz.tic_handler = function () { for (;;) /(a+)+b/.test('aaaaaaaaaaaaaaaaaa'); };",
    "kz.tic_handler = function () { for (;;) { try { /(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'); }"
    " catch (e) {} } };",
};

// Built-ins that run long without an instruction of the script in between:
// a sort (checked every few thousand comparisons) and one long string
// (its large blocks refused once the budget is spent).
inline const char *const SORTING_SCRIPT =
    "var numbers = []; (function () { for (var i = 0; i < 300000; i++) numbers.push((i * 7919) % 300007); })();\n"
    "kz.tic_handler = function () { numbers.sort(); };";
inline const char *const LONG_STRING_SCRIPT =
    "kz.tic_handler = function () { var s = 'x'.repeat(60000000); return s.length; };";

// Built-ins that loop inside the engine, where its interrupt never runs:
// without checks of their own each runs for seconds to minutes. The setup
// runs first at the top level, within setup_ms of CPU time in the sanitizer
// build; the call is then made there or in the tic hook.
struct BuiltInLoop {
    const char *setup;
    const char *call;
    int setup_ms;
};

// The script making the call at the top level once the setup has shown
// "set up", or in the tic hook.
inline std::string built_in_at_top_level(const BuiltInLoop &c)
{
    return std::string(c.setup) + "\nkz.message('set up');\n" + c.call;
}

inline std::string built_in_in_tic_hook(const BuiltInLoop &c)
{
    return std::string(c.setup) + "\nkz.tic_handler = function () { " + c.call + " };";
}

// Array methods walking a length of nothing, and their generic calls on
// array-likes (a proxy and a coroutine too).
inline const BuiltInLoop ARRAY_WALKS[] = {
    {"var a = []; a.length = 4294967295;", "a.forEach(function () {});", 0},
    {"var a = []; a.length = 2147483647;", "a.indexOf(1);", 0},
    {"var a = []; a.length = 4294967295;", "a.join('');", 0},
    {"var a = []; a.length = 4294967295;", "a.reduce(function (x) { return x; }, 0);", 0},
    {"", "[].join.call({length: 4294967295}, '');", 0},
    {"var a = []; a.length = 2147483647;", "a.lastIndexOf(1);", 0},
    {"var a = []; a.length = 4294967295;", "a.map(function () {});", 0},
    {"var a = []; a.length = 4294967295;", "a.filter(function () {});", 0},
    {"var a = []; a.length = 4294967295;", "a.every(function () { return true; });", 0},
    {"var a = []; a.length = 4294967295;", "a.some(function () {});", 0},
    {"var a = []; a.length = 4294967295;", "a.reduceRight(function (x) { return x; }, 0);", 0},
    {"", "Array.prototype.forEach.call({length: 4294967295}, function () {});", 0},
    {"", "Array.prototype.indexOf.call(new Proxy({length: 2147483647}, {}), 1);", 0},
    {"var a = []; a.length = 4294967295;",
     "Duktape.Thread.resume(new Duktape.Thread(function () { a.join(''); }));", 0},
};

// Array methods moving the elements of a length of nothing.
inline const BuiltInLoop ARRAY_MOVES[] = {
    {"var a = []; a.length = 4294967295;", "a.reverse();", 0},
    {"var a = []; a.length = 4294967294;", "a.unshift(1);", 0},
    {"var a = []; a.length = 4294967295;", "a.shift();", 0},
    {"var a = []; a.length = 2147483647;", "a.slice();", 0},
    {"var a = []; a.length = 2147483647;", "a.splice(0, 1);", 0},
    {"var a = []; a.length = 2147483647;", "a.splice(0, 0, 1);", 0},
    {"var a = []; a.length = 2147483647;", "a.splice(0);", 0},
    {"var a = []; a.length = 4294967294;", "[].concat(a);", 0},
};

// Typed arrays and buffers filled from array-likes.
inline const BuiltInLoop TYPED_ARRAY_LOOPS[] = {
    {"", "new Uint8Array({length: 4194304});", 0},
    {"var b = new Uint8Array(4194304);", "b.set({length: 4194304});", 150},
    {"", "new Buffer({length: 4194304});", 0},
};

// String searches comparing long strings at every place, a long replacement
// walked at every match, many matches of many steps each, index keys added
// backwards and put in order when enumerated. Putting the keys in order
// takes work growing with the square of their count, the setup only with
// the count: 80000 keys take seconds to enumerate in the fastest build,
// more than twice the top level's budget (which twice the setup's time
// makes long), while dropping them with the stopped script stays short.
inline const BuiltInLoop STRING_LOOPS[] = {
    {"var s = 'a'.repeat(1 << 19), t = 'a'.repeat(1 << 18) + 'b';", "s.indexOf(t);", 100},
    {"var s = 'a'.repeat(1 << 19), t = 'a'.repeat(1 << 18) + 'b';", "s.replace(t, '');", 100},
    {"var s = 'a'.repeat(1 << 19), t = 'a'.repeat(1 << 18) + 'b';", "s.split(t);", 100},
    {"var s = 'x'.repeat(100000), r = '$1'.repeat(100000);", "s.replace(/x()/g, r);", 0},
    {"var s = 'x'.repeat(1 << 18);", "s.split(/x{0,10000}y|x/);", 0},
    {"var o = {}; for (var i = 80000; i > 0; i--) o[i] = 1;", "Object.keys(o);", 450},
};

// Built-ins the budget stopped already: their output grows, and a large
// block is refused once the budget is spent (every hole written out by JSON
// and CBOR, an array turned to text, a regexp of many alternatives each
// compiled in front of the rest), or the sort checked its comparisons.
inline const BuiltInLoop STOPPED_BEFORE[] = {
    {"var a = []; a.length = 4294967295;", "JSON.stringify(a);", 0},
    {"var a = []; a.length = 4294967295;", "JSON.stringify([a], null, 10);", 0},
    {"var a = []; a.length = 4294967295;", "CBOR.encode(a);", 0},
    {"var a = []; a.length = 4294967295;", "'' + a;", 0},
    {"var a = []; a.length = 4294967295;", "a.toLocaleString();", 0},
    {"var p = 'a|'.repeat(300000) + 'a';", "new RegExp(p);", 100},
    {"var a = []; a.length = 2147483647;", "a.sort(function (x, y) { return x - y; });", 0},
};

// A built-in that is long but bounded, called again and again: the engine
// checks between instructions only every so many of them.
inline const BuiltInLoop REPEATED_CALLS[] = {
    {"var s = 'x'.repeat(1 << 20);", "for (;;) s.indexOf('z');", 100},
    {"var s = 'x'.repeat(1 << 19), t = s.slice(1) + 'y';", "for (;;) s < t;", 150},
    {"var s = 'x'.repeat(1 << 19), t = s.slice(1) + 'y';", "for (;;) s.localeCompare(t);", 150},
};

// The same built-ins as a script author uses them, on an array of a few
// thousand numbers (a permutation of 0 .. n-1): every result once at load,
// and one of them per tic in the hook, compared with the load's.
inline const char *const ORDINARY_BUILT_INS_SCRIPT = R"js(
var n = 2000, a = [];
for (var i = 0; i < n; i++) a.push((i * 7919) % n);
var text = a.join(',');
var uses = [
    function () { var s = 0; a.forEach(function (x) { s += x; }); return s; },
    function () { return a.map(function (x) { return 2 * x; })[n - 1]; },
    function () { return a.filter(function (x) { return x % 3 == 0; }).length; },
    function () {
        return a.every(function (x) { return x < n; }) && a.some(function (x) { return x == n - 1; });
    },
    function () { return a.reduce(function (s, x) { return s + x; }, 0); },
    function () { return a.reduceRight(function (m, x) { return Math.max(m, x); }, -1); },
    function () { return a.indexOf(n - 1) + ' ' + a.lastIndexOf(0); },
    function () { var b = a.slice().sort(function (x, y) { return x - y; }); return b[0] + ' ' + b[n - 1]; },
    function () { var b = a.slice().sort(); return b[1] + ' ' + b[n - 1]; },
    function () { return a.join(',').length; },
    function () { return text.split(',').length; },
    function () { return text.replace(/,/g, '').length; },
    function () { return text.indexOf(',' + a[n - 1]) + ' ' + text.lastIndexOf(a[0] + ','); },
    function () { return JSON.parse(JSON.stringify({a: a}, null, 2)).a[n - 1]; },
    function () { return CBOR.decode(CBOR.encode(a))[n - 1]; },
    function () {
        var b = a.concat(a);
        b.reverse(); b.splice(0, n); b.unshift(7); b.shift();
        return b.length + ' ' + b[0];
    },
    function () { var t = new Uint8Array(a); return t.length + ' ' + t[n - 1]; },
    function () { var o = {}; a.forEach(function (x) { o[x] = 1; }); return Object.keys(o).length; },
    function () { return String.fromCharCode.apply(null, a.slice(0, 100)).length; },
];
var at_load = uses.map(function (use) { return String(use()); }).join('|');
var hooks = 0, differ = 0;
kz.tic_handler = function () {
    var k = hooks++ % uses.length;
    if (String(uses[k]()) !== at_load.split('|')[k])
        differ++;
};
)js";

// Each ends in a RangeError at load.
inline const char *const RECURSION_SCRIPTS[] = {
    "function down(n) { return down(n + 1) + 1; }\ndown(0);",
    // Through the engine's own calls: toString, getters, proxies, JSON and the compiler.
    "var o = {}; o.toString = function () { return String(o); };\nString(o);",
    "var g = {}; Object.defineProperty(g, 'x', {get: function () { return g.x; }});\ng.x;",
    "var a = []; for (var i = 0; i < 5000; i++) a = [a];\nJSON.stringify(a);",
    "eval(new Array(5000).join('(') + '1' + new Array(5000).join(')'));",
    "var t = {}; (function () { for (var i = 0; i < 20000; i++)"
    " t = new Proxy(t, {get: function (o, k) { return o[k]; }}); })();\nt.x;",
};

// A finalizer that never ends, run in a hook (the object dropped there).
inline const char *const FINALIZER_IN_HOOK_SCRIPT =
    "kz.tic_handler = function () { Duktape.fin({}, function () { for (;;) {} }); };";
// Finalizers that never end, still held when the script is unloaded.
inline const char *const FINALIZERS_HELD_SCRIPT =
    "var held = []; for (var i = 0; i < 20; i++) {"
    " var o = {}; Duktape.fin(o, function () { for (;;) {} }); held.push(o); }";

inline const char *const MESSAGE_FLOOD_SCRIPT =
    "kz.tic_handler = function () { for (var i = 0; i < 2000; i++) kz.message('tic line'); };";

inline const char *const OUTSIDE_PATHS_SCRIPT =
    "var names = ['/dev/stdin', '@../x', '@a/../../x', '@..', '@sub/..\\\\x', '@x\\u0001', '../x', 'x', ''];\n"
    "for (var i = 0; i < names.length; i++) kz.read_texture(names[i]) + kz.add_sound(names[i]);";
