// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] rect|[
// expect: [DEBUG] rect|{"cmd":"setTransform","matrix":[2,0,0,2,0,0]},
// expect: [DEBUG] rect|{"cmd":"fillPath","rule":"nonzero","paint":{"kind":"color","alpha":1,"color":[0,0,0,1]},"path":[["M",0,0],["L",10,0],["L",10,10],["L",0,10],["Z"]]}
// expect: [DEBUG] rect|]
// expect: [DEBUG] surfaces object 1 number 1 object 2
// expect: [DEBUG] empty [\n]\n|
// expect: [DEBUG] arc quarter 1 ok
// expect: [DEBUG] arc quarter+ 2 ok
// expect: [DEBUG] arc 4pi 4 ok
// expect: [DEBUG] arc ccw 3 ok
// expect: [DEBUG] arc offset centre 2 ok
// expect: [DEBUG] arcTo 1 ok
// expect: [DEBUG] text {"cmd":"fillText","text":"Hé \"q\"","x":5,"y":6,"maxWidth":0,"font":{"family":"Open Sans","size":18,"weight":700,"italic":true},"align":"center","baseline":"middle","letterSpacing":0,"paint":{"kind":"linear","alpha":0.5,"matrix":[10,0,0,10,0,0],"spread":"pad","stops":[{"offset":0,"color":[1,0,0,1]},{"offset":1,"color":[0,0,1,1]}]}}
// expect: [server] stopping after 2 frames
// reject: [ERROR]
// The canvas records streams into surfaces; debugDrawList reads the last list back as JSON. Curved
// shapes are checked against Béziers computed here from the arc's own definition.
const C = _vuvoziCanvas;
const OP = {SAVE: 0, TRANSLATE: 2, SCALE: 3, GLOBAL_ALPHA: 8, FILL_GRADIENT: 11, FONT: 19, TEXT_ALIGN: 20,
            TEXT_BASELINE: 21, PATH_BEGIN: 23, MOVE_TO: 25, ARC: 29, ARC_TO: 30, RECT: 32, FILL: 34, STROKE: 35,
            FILL_TEXT: 40};

function draw(ops, strings, id, density) {
    const s = new Float32Array(ops);
    const h = C.rasterize(id || 0, 100, 100, density || 1, s, s.length, strings || []);
    const sid = typeof h === 'object' ? h.id : h;
    return {handle: h, records: JSON.parse(C.debugDrawList(sid)), text: C.debugDrawList(sid)};
}

const rect = draw([OP.PATH_BEGIN, OP.RECT, 0, 0, 10, 10, OP.FILL, 0], [], 0, 2);
const lines = rect.text.split('\n');
for (const l of lines.slice(0, -1)) console.log('rect|' + l);

// A new surface is a handle; its id again returns the id; an unknown id makes a new surface.
const again = C.rasterize(rect.handle.id, 10, 10, 2, new Float32Array([0]), 1, []);
const fresh = C.rasterize(9999, 10, 10, 1, new Float32Array([]), 0, []);
console.log('surfaces', typeof rect.handle, rect.handle.id, typeof again, again, typeof fresh, fresh.id);
console.log('empty', JSON.stringify(C.debugDrawList(fresh.id)).slice(1, -1) + '|' + C.debugDrawList(12345));

// Cubic control points of the circle (cx, cy, r) from a0 over sweep in n equal parts.
function expectedArc(cx, cy, r, a0, sweep, n) {
    const out = [];
    const step = sweep / n, k = 4 / 3 * Math.tan(step / 4);
    for (let i = 0; i < n; i++) {
        const s = a0 + step * i, e = s + step;
        out.push([cx + r * (Math.cos(s) - k * Math.sin(s)), cy + r * (Math.sin(s) + k * Math.cos(s)),
                  cx + r * (Math.cos(e) + k * Math.sin(e)), cy + r * (Math.sin(e) - k * Math.cos(e)),
                  cx + r * Math.cos(e), cy + r * Math.sin(e)]);
    }
    return out;
}

function cubicsOf(records) {
    const path = records.find((r) => r.cmd === 'strokePath').path;
    return path.filter((seg) => seg[0] === 'C').map((seg) => seg.slice(1));
}

function compare(name, got, want, tol) {
    let ok = got.length === want.length;
    for (let i = 0; ok && i < want.length; i++)
        for (let j = 0; j < 6; j++)
            if (!(Math.abs(got[i][j] - want[i][j]) <= tol)) {
                ok = false;
                console.log(name, 'segment', i, 'value', j, got[i][j], want[i][j]);
            }
    console.log(name, got.length, ok ? 'ok' : 'MISMATCH');
}

const Q = Math.PI / 2;
const arcs = [
    ['arc quarter', 50, 50, 20, 0, Q, 0, 0, Q],
    ['arc quarter+', 50, 50, 20, 0, Q + 0.0001, 0, 0, Q + 0.0001],
    ['arc 4pi', 50, 50, 20, 0, 4 * Math.PI, 0, 0, 2 * Math.PI],
    ['arc ccw', 50, 50, 20, 0, Q, 1, 0, -3 * Q],
    ['arc offset centre', -30, 70.5, 3.25, 1, 3, 0, 1, 2],
];
for (const [name, x, y, r, a0, a1, ccw, start, sweep] of arcs) {
    const d = draw([OP.PATH_BEGIN, OP.ARC, x, y, r, a0, a1, ccw, OP.STROKE]);
    const n = Math.max(1, Math.ceil(Math.abs(sweep) / 1.5707964 - 1e-6));
    compare(name, cubicsOf(d.records), expectedArc(x, y, r, start, sweep, n), 1e-5 * Math.max(1, r + Math.abs(x) + Math.abs(y)));
}

// arcTo from (0, 0) via (10, 0) to (10, 10), radius 5: a line to (5, 0) and a quarter turn round (5, 5).
const at = draw([OP.PATH_BEGIN, OP.MOVE_TO, 0, 0, OP.ARC_TO, 10, 0, 10, 10, 5, OP.STROKE]);
const atPath = at.records[0].path;
if (JSON.stringify(atPath.slice(0, 2)) !== '[["M",0,0],["L",5,0]]') console.log('arcTo start', JSON.stringify(atPath));
compare('arcTo', cubicsOf(at.records), expectedArc(5, 5, 5, -Q, Q, 1), 1e-4);

// Text with a gradient under global alpha; strings are converted (a number, a UTF-8 text).
const t = draw([OP.FILL_GRADIENT, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 1, 1, OP.GLOBAL_ALPHA, 0.5, OP.FONT, 2,
                OP.TEXT_ALIGN, 1, OP.TEXT_BASELINE, 2, OP.FILL_TEXT, 3, 5, 6, -1],
               ['red', 'blue', 'italic bold 18px "Open Sans", serif', 'Hé "q"']);
console.log('text', t.text.split('\n')[1]);
