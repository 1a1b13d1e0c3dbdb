import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {kFinestSimplifiedZoom, outlineLevels, outlineShapes, simplifiedRing, simplifiedShapes, traceShapes,
  worldCopies, worldShare} from '../js/outlines.js';

const near = (actual, expected, what) => {
  actual.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 1e-9, `${what}: ${actual} for ${expected}`));
};
// A ring of `count` corners round (lng, lat) of `radius` degrees, closed.
const circle = (lng, lat, radius, count) => {
  const ring = [];
  for (let i = 0; i <= count; ++i) {
    const angle = 2 * Math.PI * (i % count) / count;
    ring.push([lng + radius * Math.cos(angle), lat + radius * Math.sin(angle)]);
  }
  return ring;
};
const vertices = (shapes) => shapes.reduce((sum, {rings}) => sum + rings.reduce((n, ring) => n + ring.length / 2, 0), 0);
// Squared distance from (px, py) to the segment a-b, for checking.
const distance2 = (px, py, ax, ay, bx, by) => {
  const dx = bx - ax;
  const dy = by - ay;
  const t = dx === 0 && dy === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return (px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2;
};

describe('the offline outlines', () => {
  test('a position becomes its share of the Web Mercator world, held at the map\'s edge', () => {
    const cases = [
      [[0, 0], [0.5, 0.5]],
      [[-180, 85.0511287798066], [0, 0]],
      [[180, -85.0511287798066], [1, 1]],
      [[90, 90], [0.75, 0]],
      [[-90, -89], [0.25, 1]],
      // y = (1 - ln(tan φ + sec φ) / π) / 2
      [[116.4, 39.9], [0.8233333333, 0.3789415058]],
    ];
    for (const [[lng, lat], expected] of cases) {
      const [x, y] = worldShare(lng, lat);
      assert.ok(Math.abs(x - expected[0]) < 1e-7 && Math.abs(y - expected[1]) < 1e-7, `${lng}, ${lat}: ${x}, ${y}`);
    }
  });

  test('polygons, holes and lines are read from any GeoJSON nesting, points left out', () => {
    const square = [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]];
    const hole = [[2, 2], [4, 2], [4, 4], [2, 2]];
    const shapes = outlineShapes({type: 'FeatureCollection', features: [
      {type: 'Feature', geometry: {type: 'Polygon', coordinates: [square, hole]}},
      {type: 'Feature', geometry: {type: 'MultiPolygon', coordinates: [[square], [square]]}},
      {type: 'Feature', geometry: {type: 'GeometryCollection', geometries: [
        {type: 'LineString', coordinates: [[0, 0], [5, 5]]},
        {type: 'MultiLineString', coordinates: [[[1, 1], [2, 2]], [[3, 3], [4, 4], [5, 5]]]},
        {type: 'Point', coordinates: [1, 1]},
      ]}},
      {type: 'Feature', geometry: null},
    ]});
    assert.deepEqual(shapes.map(({area, rings}) => [area, rings.map((ring) => ring.length / 2)]),
                     [[true, [5, 4]], [true, [5]], [true, [5]], [false, [2]], [false, [2]], [false, [3]]]);
    near(shapes[0].box, [...worldShare(0, 10), ...worldShare(10, 0)], 'the box spans the outside ring');
    near(Array.from(shapes[0].rings[1].slice(0, 2)), worldShare(2, 2), 'the hole, projected');
  });

  test('a simplified line keeps its ends and strays no further than the tolerance', () => {
    // A zigzag: every vertex off the straight line by 0.3 either way.
    const zigzag = new Float64Array(202);
    for (let i = 0; i <= 100; ++i) {
      zigzag[2 * i] = i;
      zigzag[2 * i + 1] = i % 2 === 0 ? 0 : 0.3 * (i % 4 === 1 ? 1 : -1);
    }
    assert.deepEqual(Array.from(simplifiedRing(zigzag, 0.5)), [0, 0, 100, 0], 'under the tolerance, a straight line');
    // Over it, every turn stays; the vertices between turns lie on the
    // lines joining them.
    assert.equal(simplifiedRing(zigzag, 0.2).length, 2 * (50 + 2), 'over it, every turn and the ends');
    for (const tolerance of [0.01, 0.05, 0.1]) {
      const ring = new Float64Array(400);
      for (let i = 0; i < 200; ++i) {
        ring[2 * i] = Math.cos(i / 20) * (1 + 0.02 * Math.sin(i * 7));
        ring[2 * i + 1] = Math.sin(i / 20) * (1 + 0.03 * Math.cos(i * 5));
      }
      const simple = simplifiedRing(ring, tolerance);
      assert.ok(simple.length < ring.length, `fewer vertices at ${tolerance}`);
      assert.deepEqual([simple[0], simple[1], simple.at(-2), simple.at(-1)], [ring[0], ring[1], ring.at(-2), ring.at(-1)]);
      // Every original vertex lies within the tolerance of the kept line.
      for (let i = 0; i < 200; ++i) {
        let least = Infinity;
        for (let k = 0; k + 3 < simple.length; k += 2) {
          least = Math.min(least, distance2(ring[2 * i], ring[2 * i + 1], simple[k], simple[k + 1], simple[k + 2], simple[k + 3]));
        }
        assert.ok(least <= tolerance * tolerance * (1 + 1e-9), `vertex ${i} at ${tolerance}`);
      }
    }
  });

  test('areas smaller than the tolerance go, a hole alone, an island with its holes; lines stay', () => {
    const shapes = outlineShapes({type: 'FeatureCollection', features: [
      {type: 'Feature', geometry: {type: 'Polygon', coordinates: [circle(0, 0, 20, 64), circle(0, 0, 0.01, 8)]}},
      {type: 'Feature', geometry: {type: 'Polygon', coordinates: [circle(50, 0, 0.01, 8), circle(50, 0, 0.005, 8)]}},
      {type: 'Feature', geometry: {type: 'LineString', coordinates: [[0, 0], [0.001, 0.001]]}},
    ]});
    const tolerance = 0.001;  // of the world: 0.36° across
    const simple = simplifiedShapes(shapes, tolerance);
    assert.deepEqual(simple.map(({area, rings}) => [area, rings.length]), [[true, 1], [false, 1]]);
    assert.ok(simple[0].rings[0].length < shapes[0].rings[0].length, 'the big ring simplified');
    assert.ok(simple[0].rings[0].length >= 8, 'but still a polygon');
    assert.equal(simplifiedShapes(shapes, 1e-9).length, 3, 'at a fine tolerance all stay');
  });

  test('each zoom draws its own simplification, coarser as it goes out, and every vertex past the finest', () => {
    const levels = outlineLevels({type: 'Polygon', coordinates: [circle(0, 0, 30, 4000)]});
    const counts = [0, 2, 5, kFinestSimplifiedZoom, kFinestSimplifiedZoom + 1, 19].map((zoom) => vertices(levels.shapes(zoom)));
    for (let i = 1; i < counts.length; ++i) assert.ok(counts[i - 1] <= counts[i], `${counts}`);
    assert.ok(counts[0] < counts[3], `${counts}`);
    assert.equal(counts[4], 4001, 'deeper than the finest simplified zoom: the outline as it is');
    assert.equal(counts[5], 4001);
    assert.equal(levels.shapes(3.6), levels.shapes(3), 'a zoom between two steps takes the coarser');
  });

  test('the copies of the world in a span of shares', () => {
    const cases = [[[0.1, 0.9], [0]], [[-0.2, 1.3], [-1, 0, 1]], [[0.5, 1.5], [0, 1]], [[1, 2], [1]], [[-3.5, -3.1], [-4]]];
    for (const [[left, right], copies] of cases) assert.deepEqual(worldCopies(left, right), copies, `${left}..${right}`);
  });

  test('shapes are traced on each copy in view and left out where they are not', () => {
    const shapes = outlineShapes({type: 'FeatureCollection', features: [
      {type: 'Feature', geometry: {type: 'LineString', coordinates: [[-180, 0], [-90, 0]]}},
      {type: 'Feature', geometry: {type: 'LineString', coordinates: [[90, 0], [180, 0]]}},
    ]});
    const calls = [];
    const context = {
      beginPath: () => calls.push('begin'),
      moveTo: (x, y) => calls.push(['move', x, y]),
      lineTo: (x, y) => calls.push(['line', x, y]),
    };
    // A world of 1000 pixels, the view from share 0.6 to 1.3 (the
    // antimeridian in it) and level with the equator.
    const traced = traceShapes(context, shapes, {origin: {x: 600, y: 400}, scale: 1000,
                                                 view: {left: 0.6, top: 0.4, right: 1.3, bottom: 0.6}});
    assert.equal(traced, 4);
    assert.deepEqual(calls, ['begin', ['move', 150, 100], ['line', 400, 100], ['move', 400, 100], ['line', 650, 100]],
                     'the east line on this world, the west one on the next');
  });
});
