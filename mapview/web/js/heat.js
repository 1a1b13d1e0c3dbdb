// The heat layer: where the photos are dense, drawn from the program's
// counts of the view's small squares ("/heat") rather than from the photos
// themselves, so that a million photos cost no more than a few thousand.
// Each square leaves a soft spot whose strength grows with the logarithm of
// its count; the spots' summed strength is then coloured from blue (few)
// to red (many).

import {fitCanvas, overlayPane, viewCanvasLayer} from './canvas.js';
import {viewQuery} from './lnglat.js';
import {spanQuery} from './state.js';

const kTileSize = 256;
const kRadius = 14;         // of a square's spot, in CSS pixels
const kFloor = 0.12;        // the strength of a square of one photo beside the busiest's 1
const kOpacity = 0.75;      // of the coloured layer at full strength
const kPadding = 0.3;       // canvas around the view, a share of its size, kept drawn while dragging
// The layer is drawn at this share of the screen's pixel density: it is
// blurred by nature, and colouring a quarter of the pixels is the bulk of
// a drawing's time saved.
const kDensityShare = 0.5;
// The colours of the summed strength from 0 to 1.
export const kHeatStops = [[0, [0, 0, 255]], [0.25, [0, 160, 255]], [0.45, [0, 220, 120]], [0.65, [200, 230, 0]],
  [0.85, [255, 140, 0]], [1, [230, 0, 0]]];

// The squares of a "/heat" answer as spots on the screen: [{x, y, weight}],
// x and y in CSS pixels of a view whose top-left world pixel at zoom `zoom`
// is `origin` ({x, y}) and whose centre is at world pixel x `centreX`; each
// square is put on the copy of the world nearest that centre. `weight` runs
// from kFloor for one photo to 1 for the busiest square of the answer.
export function heatSpots(answer, zoom, origin, centreX) {
  const cells = answer.cells;
  const scale = Math.pow(2, zoom - answer.zoom);
  const size = answer.cellPixels * scale;
  const world = kTileSize * Math.pow(2, zoom);
  let most = 0;
  for (let i = 2; i < cells.length; i += 3) most = Math.max(most, cells[i]);
  const spots = [];
  const top = Math.log1p(most);
  for (let i = 0; i + 2 < cells.length; i += 3) {
    let x = (cells[i] + 0.5) * size;
    x += world * Math.round((centreX - x) / world);
    const strength = most <= 1 ? 1 : Math.log1p(cells[i + 2]) / top;
    spots.push({x: x - origin.x, y: (cells[i + 1] + 0.5) * size - origin.y, weight: kFloor + (1 - kFloor) * strength});
  }
  return spots;
}

// The colour table: 256 entries of [r, g, b] for the strengths 0/255 .. 1,
// blended between `stops` ([[at, [r, g, b]]], rising).
export function heatPalette(stops = kHeatStops) {
  const table = [];
  for (let i = 0; i < 256; ++i) {
    const at = i / 255;
    let upper = stops.findIndex(([stop]) => stop >= at);
    if (upper <= 0) upper = Math.max(upper, 1);
    const [a, from] = stops[upper - 1];
    const [b, to] = stops[upper];
    const share = b === a ? 0 : (at - a) / (b - a);
    table.push(from.map((value, k) => Math.round(value + (to[k] - value) * share)));
  }
  return table;
}

// Colours RGBA pixels `data` (a Uint8ClampedArray) in place: each pixel's
// alpha, the summed strength of the spots, picks its colour in `palette`
// (see heatPalette), and its alpha becomes that strength times `opacity`.
export function colourise(data, palette, opacity = kOpacity) {
  for (let i = 0; i < data.length; i += 4) {
    const alpha = data[i + 3];
    if (alpha === 0) continue;
    const colour = palette[alpha];
    data[i] = colour[0];
    data[i + 1] = colour[1];
    data[i + 2] = colour[2];
    data[i + 3] = Math.round(Math.min(alpha * 1.6, 255) * opacity);
  }
}

// A soft spot of `radius`: a canvas of 2 × radius whose alpha falls from
// the centre to nothing at the edge.
function spotImage(radius, ratio) {
  const canvas = document.createElement('canvas');
  const size = Math.ceil(2 * radius * ratio);
  canvas.width = size;
  canvas.height = size;
  const context = canvas.getContext('2d');
  const gradient = context.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, size / 2);
  gradient.addColorStop(0, 'rgba(0,0,0,1)');
  gradient.addColorStop(1, 'rgba(0,0,0,0)');
  context.fillStyle = gradient;
  context.fillRect(0, 0, size, size);
  return canvas;
}

// The heat layer on `map` (of the library `L`), asking the program with
// `api`, its state in `state.heat`, shown when `state.heat.on`. Gives
// {refresh(), show(on)}: refresh() asks for the squares of the view and the
// span as they are now, show(on) shows or hides the layer.
export function createHeat(state, {L, map, api}) {
  const heat = state.heat;
  const datum = state.options.datum;
  // Over the base layers, under the day track (450) and the photos (600).
  overlayPane(map, 'heat', 420);
  const palette = heatPalette();
  let answer = null;
  let controller = null;
  let spot = null;

  const HeatCanvas = viewCanvasLayer(L, {
    options: {pane: 'heat', className: 'heat-layer', padding: kPadding},
    // Called on each move and resize, and with `fresh` for an answer: a move
    // that asked for new squares leaves the old ones where they are until
    // the answer comes (hidden after a zoom), instead of drawing twice.
    _draw(fresh) {
      if (fresh !== true && heat.drawnFor !== heat.asked) return;
      const started = window.performance.now();
      const target = this._map;
      const ratio = (window.devicePixelRatio || 1) * kDensityShare;
      // Read back every drawing: a canvas kept in memory reads far faster.
      this._canvas.getContext('2d', {willReadFrequently: true});
      const context = fitCanvas(L, this._canvas, target, this.options.padding, ratio);
      if (answer === null || answer.cells.length === 0) return;
      if (spot === null || spot.ratio !== ratio) spot = {ratio, image: spotImage(kRadius, ratio)};
      const zoom = target.getZoom();
      const origin = target.getPixelBounds().min;
      const centreX = target.project(target.getCenter(), zoom).x;
      for (const {x, y, weight} of heatSpots(answer, zoom, origin, centreX)) {
        context.globalAlpha = weight;
        context.drawImage(spot.image, x - kRadius, y - kRadius, 2 * kRadius, 2 * kRadius);
      }
      context.globalAlpha = 1;
      const {width, height} = this._canvas;
      const pixels = context.getImageData(0, 0, width, height);
      colourise(pixels.data, palette);
      context.putImageData(pixels, 0, 0);
      heat.drawMs = window.performance.now() - started;
      heat.drawn += 1;
    },
  });
  const canvas = new HeatCanvas();

  // Asks for the squares of the view (and the canvas's margin around it)
  // and the span; an answer to a view asked before the newest is dropped.
  function refresh() {
    if (!heat.on) return;
    heat.asked += 1;
    const number = heat.asked;
    if (controller !== null) controller.abort();
    controller = new window.AbortController();
    const bounds = map.getBounds().pad(kPadding);
    const view = viewQuery({west: bounds.getWest(), south: bounds.getSouth(), east: bounds.getEast(),
                            north: bounds.getNorth()}, map.getZoom(), datum);
    const started = window.performance.now();
    api.ask('/heat', Object.assign({}, view, spanQuery(state.range)), controller.signal).then((received) => {
      if (number !== heat.asked) return;
      heat.answerMs = window.performance.now() - started;
      answer = received;
      heat.squares = received.cells.length / 3;
      heat.drawnFor = number;
      if (canvas._map) canvas._draw(true);
    }).catch((error) => api.failed('/heat', error));
  }

  function show(on) {
    heat.on = Boolean(on);
    if (heat.on) {
      if (!canvas._map) canvas.addTo(map);
      refresh();
    } else {
      heat.asked += 1;
      heat.drawnFor = heat.asked;
      if (canvas._map) map.removeLayer(canvas);
    }
  }

  map.on('moveend', refresh);
  // Shown from the start once the map has a view to draw in.
  map.whenReady(() => {
    if (heat.on) show(true);
  });
  return {refresh, show};
}
