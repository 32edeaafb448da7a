// The polygons of the triangulation golden file, built from integer arithmetic and rounding only
// so the C++ test (earcut_test.cpp, polygons()) rebuilds exactly the same coordinates.
// Each polygon: { name, rings: [[x0, y0, x1, y1, ...], ...] }, the first ring the outer one.

function circle(cx, cy, r, n, reverse) {
    const ring = [];
    for (let k = 0; k < n; k++) {
        const i = reverse ? n - 1 - k : k;
        const t = (2 * Math.PI * i) / n;
        ring.push(cx + Math.round(r * Math.cos(t)), cy + Math.round(r * Math.sin(t)));
    }
    return ring;
}

export function polygons() {
    const out = [];
    // A ten-tip star with three square holes.
    const star = [];
    for (let i = 0; i < 20; i++) {
        const r = i % 2 === 0 ? 1000 : 400;
        const t = (Math.PI * i) / 10;
        star.push(Math.round(r * Math.cos(t)), Math.round(r * Math.sin(t)));
    }
    const sq = (x, y, s) => [x, y, x, y + s, x + s, y + s, x + s, y];
    out.push({ name: "star3holes", rings: [star, sq(-150, -50, 100), sq(50, -50, 100), sq(-50, 120, 80)] });
    // A comb of 20 teeth.
    const comb = [0, 0, 400, 0];
    for (let i = 19; i >= 0; i--) comb.push(i * 20 + 20, 100, i * 20 + 10, 100, i * 20 + 10, 20, i * 20, 20);
    comb.length -= 2;  // the last tooth's inner corner would repeat (0, 20)... keep it closed at x = 0
    comb.push(0, 100);
    out.push({ name: "comb", rings: [comb] });
    // A thick spiral: out along one arm, back along the other.
    const inner = [], outer = [];
    for (let i = 0; i < 200; i++) {
        const t = i * 0.1;
        const r = 100 + 30 * t;
        inner.push(Math.round(r * Math.cos(t)), Math.round(r * Math.sin(t)));
        outer.push(Math.round((r + 60) * Math.cos(t)), Math.round((r + 60) * Math.sin(t)));
    }
    const spiral = [...outer];
    for (let i = 199; i >= 0; i--) spiral.push(inner[2 * i], inner[2 * i + 1]);
    out.push({ name: "spiral", rings: [spiral] });
    // A 5,000-point circle with ten 20-point round holes.
    const big = [circle(0, 0, 100000, 5000, false)];
    for (let h = 0; h < 10; h++) big.push(circle(-60000 + h * 13000, (h % 3) * 20000 - 20000, 4000, 20, true));
    out.push({ name: "circle5000", rings: big });
    // Collinear points along every edge of a rectangle, and a hole with collinear points.
    const col = [];
    for (let x = 0; x <= 100; x += 10) col.push(x, 0);
    for (let y = 10; y <= 50; y += 10) col.push(100, y);
    for (let x = 90; x >= 0; x -= 10) col.push(x, 50);
    for (let y = 40; y >= 10; y -= 10) col.push(0, y);
    out.push({ name: "collinear", rings: [col, [20, 20, 20, 30, 30, 30, 40, 30, 40, 20, 30, 20]] });
    // A hole touching the outer ring at a vertex and two holes touching each other.
    out.push({ name: "touching", rings: [[0, 0, 100, 0, 100, 100, 0, 100], [0, 50, 20, 60, 20, 40],
                                         [50, 50, 60, 70, 70, 50], [70, 50, 80, 70, 90, 50]] });
    // A self-intersecting outline (a bow tie with a loop) for the curing and splitting passes.
    out.push({ name: "selfintersect", rings: [[0, 0, 100, 100, 100, 0, 0, 100, 50, 120, 60, 40, 40, 40, 50, 120]] });
    return out;
}

/// Flat coordinates and hole starts (point indices) of a polygon.
export function flatten(p) {
    const coords = [], holes = [];
    for (let r = 0; r < p.rings.length; r++) {
        if (r > 0) holes.push(coords.length / 2);
        coords.push(...p.rings[r]);
    }
    return { coords, holes };
}
