// GPS tracks loaded in the window: each file's lines on a canvas in a colour
// of its own (bright, with a dark casing, unlike the photos' red and blue
// discs and the day-by-day track's plain lines), its waypoints as small
// dots, a tooltip with the file's name, times and length, and a click on a
// line that tells the window where the track was clicked. The program
// simplifies the lines for each zoom and view, so that a year of logging
// draws as fast as a day's walk.

import {fitCanvas, overlayPane, viewCanvasLayer} from './canvas.js';
import {viewQuery} from './lnglat.js';
import {screenPath} from './track.js';
import {pageText} from './strings.js';

// A track file takes the colour palette[id % its length].
export const kGpsColours = ['#ff2bd6', '#00c8e0', '#ffcc00', '#5ad13c', '#a05cff', '#ff8c1a'];
const kCasing = '#1d1d28';
const kLineWidth = 3.5;
const kCasingWidth = 6;
const kPadding = 0.3;     // canvas around the view, a share of its size, kept drawn while dragging
const kHitPixels = 6;     // how near a line the pointer must be for its tooltip or a click
const kPickPixels = 8;    // how far from a click a track point may lie, told to the window
const kWaypointRadius = 4;
const kEarthCircumference = 40075016.686;  // metres at the equator, as the web map's tiles have it

// The colour of track file `id`.
export function gpsColourOf(id) {
  return kGpsColours[id % kGpsColours.length];
}

// A length in metres as the tooltip says it: whole metres under a
// kilometre ("850 米"), else kilometres to a tenth ("12.3 公里").
export function lengthText(metres) {
  const m = Math.max(Number(metres) || 0, 0);
  if (Math.round(m) < 1000) return pageText('metres', {value: Math.round(m)});
  return pageText('kilometres', {value: (m / 1000).toFixed(1)});
}

// What a pending marker's tooltip says of a photo `seconds` from the
// nearest track point: "距最近轨迹点 12 秒" in Chinese under a minute, "… 3 分 5 秒"
// under an hour, "… 2 小时 4 分" beyond; '' for none (a photo placed by
// hand: null, undefined or not finite).
export function gapText(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
  const whole = Math.round(Math.abs(seconds));
  let part;
  if (whole < 60) {
    part = pageText('seconds', {s: whole});
  } else if (whole < 3600) {
    part = pageText('minutesSeconds', {m: Math.floor(whole / 60), s: whole % 60});
  } else {
    part = pageText('hoursMinutes', {h: Math.floor(whole / 3600), m: Math.floor((whole % 3600) / 60)});
  }
  return pageText('trackGap', {gap: part});
}

// The ground distance of one screen pixel at latitude `lat` and web-map
// zoom `zoom` (256-pixel tiles), in metres.
export function metresPerPixel(lat, zoom) {
  return kEarthCircumference * Math.cos(lat * Math.PI / 180) / Math.pow(2, zoom + 8);
}

const isTime = (value) => value === null || Number.isFinite(value);

// The "/tracks" answer as the page keeps it: {version, tracks: [{id, name,
// start, end (UTC seconds or null), startLocal, endLocal (the same on the
// photos' local clock, or null), startText, endText, length, points,
// bounds: [w, s, e, n]}]}. Throws a TypeError naming what it cannot read.
export function decodeTracks(answer) {
  if (typeof answer !== 'object' || answer === null) throw new TypeError('tracks: not an object');
  if (!Number.isInteger(answer.version) || !Array.isArray(answer.tracks)) throw new TypeError('tracks: version or list');
  return {
    version: answer.version,
    tracks: answer.tracks.map((item, i) => {
      const ok = typeof item === 'object' && item !== null && Number.isInteger(item.id) && item.id >= 0 &&
          typeof item.name === 'string' && isTime(item.start) && isTime(item.end) &&
          typeof item.start_text === 'string' && typeof item.end_text === 'string' &&
          Number.isFinite(item.length_m) && Number.isInteger(item.points) && Array.isArray(item.bounds) &&
          item.bounds.length === 4 && item.bounds.every(Number.isFinite);
      if (!ok) throw new TypeError('tracks[' + i + ']: ' + JSON.stringify(item));
      const local = (value) => (Number.isFinite(value) ? value : null);
      return {
        id: item.id,
        name: item.name,
        start: item.start,
        end: item.end,
        startLocal: local(item.start_local),
        endLocal: local(item.end_local),
        startText: item.start_text,
        endText: item.end_text,
        length: item.length_m,
        points: item.points,
        bounds: item.bounds.slice(),
      };
    }),
  };
}

// The lines of a "/tracks/lines" answer ready to draw, positions put
// through `project(lng, lat)` (to {x, y} at zoom 0): {version, lines: [{id,
// colour, points: [{x, y}]}] (each line of two points or more), waypoints:
// [{id, name, colour, lng, lat}], points: how many in all}. Throws a
// TypeError naming what it cannot read.
export function trackLines(answer, project) {
  if (typeof answer !== 'object' || answer === null || !Array.isArray(answer.lines)) {
    throw new TypeError('track lines: not an object with lines');
  }
  const lines = [];
  let points = 0;
  answer.lines.forEach((file, i) => {
    if (typeof file !== 'object' || file === null || !Number.isInteger(file.id) || !Array.isArray(file.lines)) {
      throw new TypeError('lines[' + i + ']: not a track');
    }
    const colour = gpsColourOf(file.id);
    for (const line of file.lines) {
      if (!Array.isArray(line)) throw new TypeError('lines[' + i + ']: not a line');
      const projected = [];
      for (const position of line) {
        if (!Array.isArray(position) || !Number.isFinite(position[0]) || !Number.isFinite(position[1])) {
          throw new TypeError('lines[' + i + ']: ' + JSON.stringify(position));
        }
        projected.push(project(position[0], position[1]));
      }
      points += projected.length;
      if (projected.length > 1) lines.push({id: file.id, colour, points: projected});
    }
  });
  const waypoints = (Array.isArray(answer.waypoints) ? answer.waypoints : []).filter((item) =>
    typeof item === 'object' && item !== null && Number.isInteger(item.id) && Number.isFinite(item.lng) &&
    Number.isFinite(item.lat)).map((item) => ({
    id: item.id,
    name: typeof item.name === 'string' ? item.name : '',
    colour: gpsColourOf(item.id),
    lng: item.lng,
    lat: item.lat,
  }));
  return {version: answer.version, lines, waypoints, points};
}

// The Web Mercator point {x, y} of `lng`, `lat` at zoom 0 (a 256-unit
// world, y down), as Leaflet's EPSG:3857 places it; latitudes beyond the
// projection's ±85.0511° are held at its edge.
export function mercatorPoint(lng, lat) {
  const kMaxLatitude = 85.0511287798;
  const phi = Math.max(Math.min(lat, kMaxLatitude), -kMaxLatitude) * Math.PI / 180;
  return {
    x: 128 + lng * 128 / 180,
    y: 128 - Math.log(Math.tan(Math.PI / 4 + phi / 2)) * 128 / Math.PI,
  };
}

// The function that puts a position at zoom 0 on `map`'s projection: the
// quick one for Web Mercator, else the map's own.
export function zeroProjection(L, map) {
  const crs = map.options.crs;
  if (crs === L.CRS.EPSG3857) return mercatorPoint;
  return (lng, lat) => crs.latLngToPoint(L.latLng(lat, lng), 0);
}

// The squared distance from point `p` to the segment from `a` to `b`.
function segmentDistance2(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length2 = dx * dx + dy * dy;
  const t = length2 > 0 ? Math.min(Math.max(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0), 1) : 0;
  const x = a.x + t * dx - p.x;
  const y = a.y + t * dy - p.y;
  return x * x + y * y;
}

// The id of the track whose line passes nearest the screen point `p` {x,
// y}, within `pixels`; `lines` as trackLines gives them, drawn `scale`
// times as large as zoom 0 less `origin` {x, y}. Null when none is so near.
export function lineNear(lines, p, scale, origin, pixels) {
  let best = null;
  let bestDistance = pixels * pixels;
  // The pointer in zoom-0 units, so that no line is scaled to look.
  const q = {x: (p.x + origin.x) / scale, y: (p.y + origin.y) / scale};
  const reach = pixels / scale;
  for (const line of lines) {
    const points = line.points;
    for (let i = 1; i < points.length; ++i) {
      const a = points[i - 1];
      const b = points[i];
      // Segments whose box lies beyond reach cannot be nearer.
      if (Math.min(a.x, b.x) - reach > q.x || Math.max(a.x, b.x) + reach < q.x ||
          Math.min(a.y, b.y) - reach > q.y || Math.max(a.y, b.y) + reach < q.y) continue;
      const distance = segmentDistance2(q, a, b) * scale * scale;
      if (distance <= bestDistance) {
        bestDistance = distance;
        best = line.id;
      }
    }
  }
  return best;
}

// The lines of a track's tooltip: its name, its span ("start – end", or
// the strings' noTimes) and its length.
export function tooltipLines(track) {
  const span = track.startText !== '' || track.endText !== '' ? track.startText + ' – ' + track.endText : pageText('noTimes');
  return [track.name, span, lengthText(track.length)];
}

// The spans of the tracks with times on the photos' local clock, for the
// timeline: [{id, from, to, colour, name}], from <= to.
export function trackSpans(tracks) {
  const spans = [];
  for (const track of tracks) {
    const from = track.startLocal !== null ? track.startLocal : track.start;
    const to = track.endLocal !== null ? track.endLocal : track.end;
    if (from === null || to === null) continue;
    spans.push({id: track.id, from: Math.min(from, to), to: Math.max(from, to), colour: gpsColourOf(track.id),
                name: track.name});
  }
  return spans;
}

// The GPS tracks on `map` (of the library `L`), asked of the program with
// `api`, their state in `state.gps`; `onSpans(spans)` is told the tracks'
// spans (see trackSpans) whenever the tracks change.
// Gives {load(), seen(version), redraw()}: load() asks for the tracks
// anew, seen(version) does when the program says its tracks are of another
// version than those drawn.
export function createTracks(state, {L, map, api, onSpans}) {
  const gps = state.gps;
  const datum = state.options.datum;
  const counters = state.counters;
  // Over the base layers and the day track (450), under the photos (600).
  overlayPane(map, 'gps', 460);
  // The waypoints over the lines, and pointed at for their names.
  map.createPane('gpsPoints').style.zIndex = '470';
  const crs = map.options.crs;
  const project = zeroProjection(L, map);
  const waypoints = L.layerGroup().addTo(map);
  const tip = L.tooltip({direction: 'top', offset: [0, -8], className: 'gps-tip'});
  let shown = {lines: [], waypoints: [], points: 0};
  let byId = new Map();
  let controller = null;
  let hovered = null;
  let frame = null;

  const GpsCanvas = viewCanvasLayer(L, {
    options: {pane: 'gps', className: 'gps-lines', padding: kPadding},
    _draw() {
      const started = window.performance.now();
      const target = this._map;
      const context = fitCanvas(L, this._canvas, target, this.options.padding, window.devicePixelRatio || 1);
      if (shown.lines.length === 0) return;
      const scale = crs.scale(target.getZoom()) / crs.scale(0);
      const origin = target.getPixelBounds().min;
      const paths = shown.lines.map((line) => screenPath(line.points, scale, origin));
      context.lineJoin = 'round';
      context.lineCap = 'round';
      // The casing of every line first, so that crossings stay readable.
      for (const [width, colourOf] of [[kCasingWidth, () => kCasing], [kLineWidth, (line) => line.colour]]) {
        context.lineWidth = width;
        shown.lines.forEach((line, i) => {
          const path = paths[i];
          context.strokeStyle = colourOf(line);
          context.beginPath();
          context.moveTo(path[0].x, path[0].y);
          for (let j = 1; j < path.length; ++j) context.lineTo(path[j].x, path[j].y);
          context.stroke();
        });
      }
      gps.drawMs = window.performance.now() - started;
      counters.gpsDrawn += 1;
    },
  });
  const canvas = new GpsCanvas().addTo(map);
  // Draws the lines anew, once the map has a view to draw them in.
  const draw = () => {
    if (canvas._map) canvas._draw();
  };

  function drawWaypoints() {
    waypoints.clearLayers();
    for (const point of shown.waypoints) {
      const dot = L.circleMarker([point.lat, point.lng], {
        radius: kWaypointRadius, color: kCasing, weight: 1.5, fillColor: point.colour, fillOpacity: 1, pane: 'gpsPoints',
      });
      if (point.name !== '') dot.bindTooltip(point.name, {direction: 'top'});
      waypoints.addLayer(dot);
    }
  }

  // Asks for the lines of the view; an answer to a view asked before the
  // newest is dropped (its request aborted).
  function askLines() {
    if (gps.tracks.length === 0) {
      shown = {lines: [], waypoints: [], points: 0};
      gps.drawn = {lines: 0, points: 0, waypoints: 0, colours: []};
      draw();
      drawWaypoints();
      gps.drawnFor = gps.asked;
      return;
    }
    gps.asked += 1;
    const number = gps.asked;
    if (controller !== null) controller.abort();
    controller = new window.AbortController();
    const bounds = map.getBounds();
    const view = viewQuery({west: bounds.getWest(), south: bounds.getSouth(), east: bounds.getEast(),
                            north: bounds.getNorth()}, map.getZoom(), datum);
    const started = window.performance.now();
    api.ask('/tracks/lines', view, controller.signal).then((answer) => {
      if (number !== gps.asked) return;
      gps.answerMs = window.performance.now() - started;
      shown = trackLines(answer, project);
      gps.readMs = window.performance.now() - started - gps.answerMs;
      draw();
      drawWaypoints();
      gps.drawn = {lines: shown.lines.length, points: shown.points, waypoints: shown.waypoints.length,
                   colours: [...new Set(shown.lines.map((line) => line.colour))]};
      gps.drawnFor = number;
    }).catch((error) => api.failed('/tracks/lines', error));
  }

  // Asks for the tracks, then their lines.
  function load() {
    api.ask('/tracks', {}).then((answer) => {
      const read = decodeTracks(answer);
      gps.version = read.version;
      gps.tracks = read.tracks;
      byId = new Map(read.tracks.map((track) => [track.id, track]));
      onSpans(trackSpans(read.tracks));
      askLines();
    }).catch((error) => api.failed('/tracks', error));
  }

  function tooltipOf(track) {
    const box = document.createElement('div');
    tooltipLines(track).forEach((text, i) => {
      const line = document.createElement('div');
      line.className = i === 0 ? 'gps-tip-name' : 'gps-tip-line';
      line.textContent = text;
      box.appendChild(line);
    });
    return box;
  }

  // The track under the pointer at screen point `point`, or null.
  function trackAt(point) {
    if (shown.lines.length === 0) return null;
    const scale = crs.scale(map.getZoom()) / crs.scale(0);
    const id = lineNear(shown.lines, point, scale, map.getPixelBounds().min, kHitPixels);
    return id === null ? null : (byId.get(id) || null);
  }

  map.on('moveend', askLines);
  map.on('mousemove', (event) => {
    // One look a frame, however fast the pointer moves.
    if (frame !== null) return;
    frame = window.requestAnimationFrame(() => {
      frame = null;
      const track = trackAt(event.containerPoint);
      if (track === null) {
        if (hovered !== null) map.closeTooltip(tip);
        hovered = null;
        map.getContainer().classList.remove('over-track');
        return;
      }
      tip.setLatLng(event.latlng);
      if (hovered !== track.id) tip.setContent(tooltipOf(track));
      if (hovered === null) map.openTooltip(tip);
      hovered = track.id;
      map.getContainer().classList.add('over-track');
    });
  });
  map.on('mouseout', () => {
    if (hovered !== null) map.closeTooltip(tip);
    hovered = null;
  });
  map.on('click', (event) => {
    if (trackAt(event.containerPoint) === null) return;
    const metres = kPickPixels * metresPerPixel(event.latlng.lat, map.getZoom());
    counters.trackPicks += 1;
    api.post('/tracks/pick', {
      lng: String(event.latlng.wrap().lng),
      lat: String(Math.min(Math.max(event.latlng.lat, -90), 90)),
      datum,
      metres: String(metres),
    }).catch((error) => api.failed('/tracks/pick', error));
  });

  return {
    load,
    seen(version) {
      if (version !== gps.version) load();
    },
    redraw: draw,
  };
}
