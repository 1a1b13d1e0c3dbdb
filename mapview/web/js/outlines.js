// The offline layer's outlines (land, lakes, rivers, borders) drawn straight
// onto one canvas from coordinates projected once, at load, into shares of
// the Web Mercator world, each zoom up to kFinestSimplifiedZoom with a copy
// simplified to half a pixel. A zoom step then costs a scale and a line per
// vertex seen, not a projection of every vertex of the world as Leaflet's
// own vector layers do.

import {fitCanvas, viewCanvasLayer} from './canvas.js';

const kTileSize = 256;
const kMostLatitude = 85.0511287798066;
// Zooms up to this one draw a copy of the outlines simplified for them;
// deeper ones draw every vertex.
export const kFinestSimplifiedZoom = 8;
// The most a simplified outline strays from the original, in pixels at the
// zoom it is drawn for.
const kTolerancePixels = 0.5;
const kPadding = 0.3;       // canvas around the view, a share of its size, kept drawn while dragging

// A point at `lng`, `lat` (degrees) in shares of the Web Mercator world:
// [x, y], x from 0 at 180° W to 1 at 180° E, y from 0 in the north to 1 in
// the south; latitudes beyond the map's edge are held at it.
export function worldShare(lng, lat) {
  const clamped = Math.max(-kMostLatitude, Math.min(kMostLatitude, lat));
  const sine = Math.sin(clamped * Math.PI / 180);
  return [(lng + 180) / 360, 0.5 - Math.log((1 + sine) / (1 - sine)) / (4 * Math.PI)];
}

// The box [west, north, east, south] of `rings` (flat [x, y, ...] lists).
function boxOf(rings) {
  const box = [Infinity, Infinity, -Infinity, -Infinity];
  for (const ring of rings) {
    for (let i = 0; i < ring.length; i += 2) {
      box[0] = Math.min(box[0], ring[i]);
      box[1] = Math.min(box[1], ring[i + 1]);
      box[2] = Math.max(box[2], ring[i]);
      box[3] = Math.max(box[3], ring[i + 1]);
    }
  }
  return box;
}

// The shapes of a GeoJSON FeatureCollection or geometry, projected with
// worldShare: [{area, rings, box}], `area` true for a polygon (its first
// ring the outside, the others holes), false for a line (one ring); each
// ring a Float64Array [x, y, ...]; `box` as boxOf. Geometries other than
// (multi)polygons and (multi)lines are left out.
export function outlineShapes(geojson) {
  const shapes = [];
  const ring = (positions) => {
    const flat = new Float64Array(positions.length * 2);
    for (let i = 0; i < positions.length; ++i) {
      const position = positions[i];
      const clamped = Math.max(-kMostLatitude, Math.min(kMostLatitude, position[1]));
      const sine = Math.sin(clamped * Math.PI / 180);
      flat[2 * i] = (position[0] + 180) / 360;
      flat[2 * i + 1] = 0.5 - Math.log((1 + sine) / (1 - sine)) / (4 * Math.PI);
    }
    return flat;
  };
  const add = (area, rings) => {
    const projected = rings.map(ring);
    shapes.push({area, rings: projected, box: boxOf(projected)});
  };
  const walk = (item) => {
    if (item === null || typeof item !== 'object') return;
    switch (item.type) {
      case 'FeatureCollection': item.features.forEach(walk); break;
      case 'Feature': walk(item.geometry); break;
      case 'GeometryCollection': item.geometries.forEach(walk); break;
      case 'Polygon': add(true, item.coordinates); break;
      case 'MultiPolygon': item.coordinates.forEach((polygon) => add(true, polygon)); break;
      case 'LineString': add(false, [item.coordinates]); break;
      case 'MultiLineString': item.coordinates.forEach((line) => add(false, [line])); break;
      default: break;
    }
  };
  walk(geojson);
  return shapes;
}

// Squared distance from point (px, py) to the segment (ax, ay)-(bx, by).
function segmentDistance2(px, py, ax, ay, bx, by) {
  let dx = bx - ax;
  let dy = by - ay;
  if (dx !== 0 || dy !== 0) {
    const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
    ax += t * dx;
    ay += t * dy;
  }
  dx = px - ax;
  dy = py - ay;
  return dx * dx + dy * dy;
}

// `ring` (flat [x, y, ...]) simplified by Douglas and Peucker's method: the
// vertices kept stray at most `tolerance` from the dropped ones; the first
// and last are always kept. Gives a new Float64Array.
export function simplifiedRing(ring, tolerance) {
  const count = ring.length / 2;
  if (count <= 2) return ring.slice();
  const keep = new Uint8Array(count);
  keep[0] = 1;
  keep[count - 1] = 1;
  const limit = tolerance * tolerance;
  const stack = [0, count - 1];
  while (stack.length > 0) {
    const last = stack.pop();
    const first = stack.pop();
    let farthest = -1;
    let most = limit;
    for (let i = first + 1; i < last; ++i) {
      const distance = segmentDistance2(ring[2 * i], ring[2 * i + 1], ring[2 * first], ring[2 * first + 1],
                                        ring[2 * last], ring[2 * last + 1]);
      if (distance > most) {
        most = distance;
        farthest = i;
      }
    }
    if (farthest >= 0) {
      keep[farthest] = 1;
      stack.push(first, farthest, farthest, last);
    }
  }
  let kept = 0;
  for (let i = 0; i < count; ++i) kept += keep[i];
  const out = new Float64Array(kept * 2);
  for (let i = 0, k = 0; i < count; ++i) {
    if (!keep[i]) continue;
    out[k++] = ring[2 * i];
    out[k++] = ring[2 * i + 1];
  }
  return out;
}

// `shapes` (see outlineShapes) as drawn at a scale where `tolerance` is
// too small to see: each ring simplified within it; a polygon ring whose
// box is no wider and no taller than the tolerance, or that keeps fewer
// than three corners, is left out, and a polygon without its outside ring
// with it.
export function simplifiedShapes(shapes, tolerance) {
  const out = [];
  for (const {area, rings, box} of shapes) {
    const kept = [];
    for (const ring of rings) {
      if (area) {
        const [west, north, east, south] = boxOf([ring]);
        if (east - west <= tolerance && south - north <= tolerance) {
          if (kept.length === 0) break;
          continue;
        }
      }
      const simple = simplifiedRing(ring, tolerance);
      if (area && simple.length < 8) {
        // A closed ring of three corners has four vertices.
        if (kept.length === 0) break;
        continue;
      }
      kept.push(simple);
    }
    if (kept.length > 0) out.push({area, rings: kept, box});
  }
  return out;
}

// The outlines of one kind, each zoom up to kFinestSimplifiedZoom with its
// own simplified copy: {shapes(zoom)} gives the shapes to draw at `zoom`.
// A zoom's copy is made the first time it is asked for, from the nearest
// finer one made before (the tolerances add up to at most twice a zoom's
// own), so that the outlines cost one projection when they come and a
// simplification the first time each zoom is shown.
export function outlineLevels(geojson) {
  const full = outlineShapes(geojson);
  const levels = [];
  const level = (zoom) => {
    if (levels[zoom] === undefined) {
      let finer = zoom + 1;
      while (finer <= kFinestSimplifiedZoom && levels[finer] === undefined) ++finer;
      levels[zoom] = simplifiedShapes(finer > kFinestSimplifiedZoom ? full : levels[finer],
                                      kTolerancePixels / (kTileSize * Math.pow(2, zoom)));
    }
    return levels[zoom];
  };
  return {
    shapes: (zoom) => (zoom > kFinestSimplifiedZoom ? full : level(Math.max(0, Math.floor(zoom)))),
  };
}

// The whole-world offsets (integers) at which a copy of the world shows in
// the span of x shares `left` to `right`.
export function worldCopies(left, right) {
  const copies = [];
  for (let copy = Math.floor(left); copy < right; ++copy) copies.push(copy);
  return copies;
}

// Traces `shapes` as one path of `context`, whose (0, 0) is the world pixel
// `origin` ({x, y}) at `scale` pixels for the whole world: those within the
// shares `view` ({left, top, right, bottom}), on every copy of the world in
// it. Gives how many vertices it traced.
export function traceShapes(context, shapes, {origin, scale, view}) {
  let traced = 0;
  context.beginPath();
  for (const copy of worldCopies(view.left, view.right)) {
    const left = copy * scale - origin.x;
    for (const {rings, box} of shapes) {
      if (box[2] + copy < view.left || box[0] + copy > view.right || box[3] < view.top || box[1] > view.bottom) continue;
      for (const ring of rings) {
        context.moveTo(ring[0] * scale + left, ring[1] * scale - origin.y);
        for (let i = 2; i < ring.length; i += 2) context.lineTo(ring[i] * scale + left, ring[i + 1] * scale - origin.y);
        traced += ring.length / 2;
      }
    }
  }
  return traced;
}

// The layer of the library `L` drawing outlines: {layer, add(kind, levels,
// style)}; `add` draws the outlines of `kind` (from outlineLevels) in
// `style` ({color, weight, opacity, fillColor, fill}: those of Leaflet's
// paths) in the place its `order` gives among the kinds, whatever order
// they are added in.
export function createOutlines(L, order) {
  const kinds = new Map();
  const OutlineCanvas = viewCanvasLayer(L, {
    options: {pane: 'offline', className: 'offline-outlines', padding: kPadding, zoomAnimated: true},
    _draw() {
      const target = this._map;
      const context = fitCanvas(L, this._canvas, target, this.options.padding, window.devicePixelRatio || 1);
      const zoom = target.getZoom();
      const scale = kTileSize * Math.pow(2, zoom);
      const margin = target.getSize().multiplyBy(this.options.padding).round();
      const origin = target.getPixelBounds().min.subtract(margin);
      const extent = target.getSize().add(margin.multiplyBy(2));
      const view = {left: origin.x / scale, top: origin.y / scale, right: (origin.x + extent.x) / scale,
                    bottom: (origin.y + extent.y) / scale};
      context.translate(-margin.x, -margin.y);
      context.lineCap = 'round';
      context.lineJoin = 'round';
      this.traced = 0;
      for (const kind of order) {
        const outline = kinds.get(kind);
        if (outline === undefined) continue;
        const {style} = outline;
        const shapes = outline.levels.shapes(zoom);
        this.traced += traceShapes(context, shapes, {origin, scale, view});
        if (style.fill !== false && shapes.some(({area}) => area)) {
          context.globalAlpha = style.fillOpacity ?? 0.2;
          context.fillStyle = style.fillColor ?? style.color;
          context.fill('evenodd');
        }
        if (style.stroke !== false) {
          context.globalAlpha = style.opacity ?? 1;
          context.strokeStyle = style.color;
          context.lineWidth = style.weight ?? 3;
          context.stroke();
        }
      }
      context.globalAlpha = 1;
    },
  });
  const layer = new OutlineCanvas();
  return {
    layer,
    add(kind, levels, style) {
      kinds.set(kind, {levels, style});
      if (layer._map) layer._draw();
    },
  };
}
