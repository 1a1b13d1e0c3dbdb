// The day-by-day track of where the dated photos were taken: each day's
// line in a colour of its own with an arrow halfway along pointing the way
// the day went, a dot for a day that stays on one spot.

import {coalescing} from './api.js';
import {fitCanvas, overlayPane, viewCanvasLayer} from './canvas.js';
import {emptyTrack, spanQuery} from './state.js';

// The track's days take these colours in turn.
export const kTrackColours = ['#d1495b', '#2e86ab', '#e09f1f', '#3c9d5d', '#8e5cb5', '#e07a1f', '#1b998b', '#c2457a'];
const kPadding = 0.3;  // canvas around the view, a share of its size, kept drawn while dragging

// The colour of the day at `index` (from 0).
export function colourOf(index) {
  return kTrackColours[index % kTrackColours.length];
}

// The middle of a line of points {x, y} (projected, so that lengths are
// along the screen), by its length, and the way the line goes there:
// {at: {x, y}, angle} in radians clockwise from east, as the screen turns;
// null for a line that stays on one spot. Web Mercator keeps angles, so the
// way is the same at every zoom.
export function middleOf(points) {
  const lengths = [];
  let total = 0;
  for (let i = 1; i < points.length; ++i) {
    const dx = points[i].x - points[i - 1].x;
    const dy = points[i].y - points[i - 1].y;
    lengths.push(Math.sqrt(dx * dx + dy * dy));
    total += lengths[i - 1];
  }
  if (!(total > 0)) return null;
  let left = total / 2;
  for (let i = 1; i < points.length; ++i) {
    const length = lengths[i - 1];
    if (length > 0 && left <= length) {
      const a = points[i - 1];
      const b = points[i];
      const share = left / length;
      return {
        at: {x: a.x + (b.x - a.x) * share, y: a.y + (b.y - a.y) * share},
        angle: Math.atan2(b.y - a.y, b.x - a.x),
      };
    }
    left -= length;
  }
  return null;
}

// The days of a "/track" answer ({points: [[lng, lat], ...]} each) ready to
// draw, positions put through `project(lng, lat)` (to {x, y} at zoom 0):
// {days: [{colour, points, middle (see middleOf, null for one spot)}], one
// for each day with points; drawn: {days, lines, points, arrows, colours}},
// what the drawing holds, colours for every day in the answer.
export function trackDays(answerDays, project) {
  const days = [];
  let lines = 0;
  let points = 0;
  answerDays.forEach((day, i) => {
    if (day.points.length === 0) return;
    const projected = day.points.map(([lng, lat]) => project(lng, lat));
    points += projected.length;
    const middle = projected.length > 1 ? middleOf(projected) : null;
    if (middle !== null) lines += 1;
    days.push({colour: colourOf(i), points: projected, middle});
  });
  const colours = answerDays.map((day, i) => colourOf(i));
  return {days, drawn: {days: answerDays.length, lines, points, arrows: lines, colours}};
}

// A line of points {x, y} at zoom 0 on the screen, `scale` times as large
// and less `origin` {x, y}: [{x, y}], its first point, each point that is a
// pixel or more (either way) from the last one kept, and its last point;
// a point within a pixel adds nothing to see.
export function screenPath(points, scale, origin) {
  const path = [];
  const end = points.length - 1;
  for (let i = 0; i <= end; ++i) {
    const x = points[i].x * scale - origin.x;
    const y = points[i].y * scale - origin.y;
    const last = path[path.length - 1];
    if (i > 0 && i < end && Math.abs(x - last.x) < 1 && Math.abs(y - last.y) < 1) continue;
    path.push({x, y});
  }
  return path;
}

// The track on `map` (of the library `L`), asked of the program with `api`
// (see createApi) for the span `state.range`, its state in `state.track`.
// Gives {refresh(), show(on), start()}: start() puts the canvas on the map
// once it has a view, when the page starts with the track shown.
export function createTrack(state, {L, map, api}) {
  const track = state.track;
  const datum = state.options.datum;
  // Over the base layers, under the photos' markers (600).
  overlayPane(map, 'track', 450);

  // The track on one canvas. Positions are kept projected at zoom 0, so
  // that a redraw after a move only scales and shifts them; a margin around
  // the view keeps the lines in sight while the map is dragged.
  const TrackCanvas = viewCanvasLayer(L, {
    options: {pane: 'track', className: 'track-lines', padding: kPadding},
    initialize() {
      this._days = [];
    },
    // `days` as trackDays gives them.
    setDays(days) {
      this._days = days;
      if (this._map) this._draw();
    },
    _draw() {
      const target = this._map;
      const padding = this.options.padding;
      const context = fitCanvas(L, this._canvas, target, padding, window.devicePixelRatio || 1);
      if (this._days.length === 0) return;
      const size = target.getSize();
      const scale = target.options.crs.scale(target.getZoom()) / target.options.crs.scale(0);
      const origin = target.getPixelBounds().min;
      const left = -size.x * padding - 10;
      const top = -size.y * padding - 10;
      const right = size.x * (1 + padding) + 10;
      const bottom = size.y * (1 + padding) + 10;
      context.lineJoin = 'round';
      context.lineCap = 'round';
      context.lineWidth = 3;
      context.globalAlpha = 0.85;
      for (const day of this._days) {
        if (day.middle === null) continue;
        const path = screenPath(day.points, scale, origin);
        context.strokeStyle = day.colour;
        context.beginPath();
        context.moveTo(path[0].x, path[0].y);
        for (let i = 1; i < path.length; ++i) context.lineTo(path[i].x, path[i].y);
        context.stroke();
      }
      context.globalAlpha = 1;
      for (const day of this._days) {
        const at = day.middle === null ? day.points[0] : day.middle.at;
        const px = at.x * scale - origin.x;
        const py = at.y * scale - origin.y;
        if (px < left || py < top || px > right || py > bottom) continue;
        context.save();
        context.translate(px, py);
        context.beginPath();
        if (day.middle === null) {
          context.arc(0, 0, 4, 0, 2 * Math.PI);
          context.lineWidth = 1.5;
        } else {
          context.rotate(day.middle.angle);
          context.moveTo(8, 0);
          context.lineTo(-6, -6);
          context.lineTo(-2, 0);
          context.lineTo(-6, 6);
          context.closePath();
          context.lineWidth = 2;
        }
        context.strokeStyle = '#fff';
        context.stroke();
        context.fillStyle = day.colour;
        context.fill();
        context.restore();
      }
    },
  });
  const canvas = new TrackCanvas();
  const crs = map.options.crs;
  const project = (lng, lat) => crs.latLngToPoint(L.latLng(lat, lng), 0);

  // One track request out at a time, for the span as it is when it is sent.
  const send = coalescing(() => {
    if (!track.on) return null;
    const number = track.asked;
    return api.ask('/track', Object.assign({datum}, spanQuery(state.range))).then((answer) => {
      if (!track.on) return;
      const {days, drawn} = trackDays(answer.days, project);
      canvas.setDays(days);
      track.drawn = drawn;
      state.counters.tracks += 1;
      track.drawnFor = number;
    });
  }, (error) => api.failed('/track', error));

  function refresh() {
    track.asked += 1;
    send();
  }

  // Shows or hides the track; it follows the span while shown.
  function show(on) {
    track.on = on;
    if (on) {
      canvas.addTo(map);
      refresh();
      return;
    }
    canvas.setDays([]);
    canvas.remove();
    track.drawn = emptyTrack();
    track.drawnFor = track.asked;
  }

  return {
    refresh,
    show,
    start() {
      if (track.on) canvas.addTo(map);
    },
  };
}
