// Placing photos by hand: photos dragged from the window's list and dropped
// on the map, single-photo markers dragged while "编辑位置" is on, and the
// positions placed but not saved yet, drawn as hollow markers. The window
// keeps those positions (placed by hand, or matched to a GPS track while
// its clock offset is tuned); the page keeps one long request open that the
// program answers as soon as they change, and draws them anew at once: a
// few as markers of their own, many on one canvas, where the ring under the
// pointer gets a marker of its own to show its tooltip and to be dragged.

import {coalescing} from './api.js';
import {fitCanvas, viewCanvasLayer} from './canvas.js';
import {nearestCopy, wrapNumber} from './lnglat.js';
import {gapText, zeroProjection} from './tracks.js';
import {pageText} from './strings.js';

// The text the window's list gives a drag of photos: this, then their ids
// joined by ",". The same text comes in a format of its own as well.
export const kDragPrefix = 'tavimo-photos:';
export const kDragFormat = 'application/x-tavimo-photos';
// How long the program holds a request for the pending positions while
// nothing changes (it answers at once when they do), and how long the page
// waits before asking again after a failure.
export const kWaitMilliseconds = 20000;
const kRetryMilliseconds = 1000;
const kPendingDiameter = 18;
// Up to this many pending positions each get a marker of their own; more
// are drawn on one canvas.
export const kMarkerRings = 300;
const kRingRadius = 7.5;       // the ring's middle line: an 18-pixel ring with a 3-pixel border
const kRingWidth = 3;
const kRingColour = '#d64541';
const kHitPixels = 9;          // how near a ring's centre the pointer must be to take it
const kWorldWidth = 256;       // the world's width at zoom 0, in the projection's units
const kLargestId = 4294967295;
// Ids placed by one request at most: the program reads a posted form of up
// to 8 KiB, and ten digits and an escaped comma each keep 500 within it.
export const kIdsPerPlace = 500;

// The photo ids a dropped text names ("tavimo-photos:3,8,12"), in its order,
// each once; null for any other text (a drag from elsewhere) or one with an
// id that is not decimal digits within 32 bits.
export function photoIdsOf(text) {
  if (typeof text !== 'string' || !text.startsWith(kDragPrefix)) return null;
  // Some drags end their text with a line end.
  const parts = text.slice(kDragPrefix.length).replace(/[\r\n]+$/, '').split(',');
  const ids = [];
  for (const part of parts) {
    if (!/^\d{1,10}$/.test(part)) return null;
    const id = Number(part);
    if (id > kLargestId) return null;
    if (!ids.includes(id)) ids.push(id);
  }
  return ids;
}

// Whether a drag carrying the formats `types` (a list of format names, as
// DataTransfer.types gives them) may be photos from the list: their own
// format, or plain text without files (files are a folder for the window).
export function mayCarryPhotos(types) {
  const list = Array.from(types || []);
  return list.includes(kDragFormat) || (list.includes('text/plain') && !list.includes('Files'));
}

// The "/edit/place" values for photos `ids` dropped at `latLng` ({lat, lng}
// as the map gives it, longitude of any turn of the world) on a layer of
// `datum`: the longitude brought within ±180, the latitude within ±90.
export function placeValues(ids, latLng, datum) {
  return {
    ids: ids.join(','),
    // A longitude within the world is kept as it is, not moved by a turn and back.
    lng: String(Math.abs(latLng.lng) <= 180 ? latLng.lng : wrapNumber(latLng.lng, -180, 180, true)),
    lat: String(Math.min(Math.max(latLng.lat, -90), 90)),
    datum,
  };
}

// `ids` in pieces of at most `size`, in their order.
export function piecesOf(ids, size) {
  const pieces = [];
  for (let at = 0; at < ids.length; at += size) pieces.push(ids.slice(at, at + size));
  return pieces;
}

// The "/edit/pending" answer as the page keeps it: {version, editMode,
// tracks (the version of the GPS tracks, null when not said), changed,
// pending: [{id, lng, lat, gap (seconds to the nearest track point, null
// for a photo placed by hand)}] or null when unchanged}. Throws a TypeError
// naming what it cannot read.
export function decodePending(answer) {
  if (typeof answer !== 'object' || answer === null) throw new TypeError('pending: not an object');
  const {version, edit_mode: editMode, changed, pending} = answer;
  if (!Number.isInteger(version) || version < 0) throw new TypeError('pending: version ' + JSON.stringify(version));
  if (typeof editMode !== 'boolean' || typeof changed !== 'boolean') throw new TypeError('pending: flags');
  const tracks = Number.isInteger(answer.tracks) ? answer.tracks : null;
  if (!changed) return {version, editMode, tracks, changed, pending: null};
  if (!Array.isArray(pending)) throw new TypeError('pending: not a list');
  return {
    version,
    editMode,
    tracks,
    changed,
    pending: pending.map((item, i) => {
      const ok = typeof item === 'object' && item !== null && Number.isInteger(item.id) && item.id >= 0 &&
          Number.isFinite(item.lng) && Number.isFinite(item.lat) && (item.gap === undefined || Number.isFinite(item.gap));
      if (!ok) throw new TypeError('pending[' + i + ']: ' + JSON.stringify(item));
      return {id: item.id, lng: item.lng, lat: item.lat, gap: item.gap === undefined ? null : item.gap};
    }),
  };
}

// Whether two lists of pending positions hold the same photos in the same
// order: then the photos left out of the clusters are the same, and only
// the rings move.
export function samePhotos(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) {
    if (a[i].id !== b[i].id) return false;
  }
  return true;
}

// What a pending marker's tooltip says: that its position is not saved, and
// for a photo matched to a track how far in time it is from the track.
export function pendingTitle(item) {
  const gap = gapText(item.gap);
  const title = pageText('pendingTitle');
  return gap === '' ? title : title + '\n' + gap;
}

// The index in `rings` ([{x, y}] at zoom 0) of the ring whose centre is
// nearest the screen point `p` {x, y}, within `pixels`, for rings drawn
// `scale` times as large less `origin` {x, y}, the copy of the world
// nearest the point counted; -1 when none is so near.
export function ringNear(rings, p, scale, origin, pixels) {
  const qx = (p.x + origin.x) / scale;
  const qy = (p.y + origin.y) / scale;
  const reach = pixels / scale;
  let best = -1;
  let bestDistance = reach * reach;
  for (let i = 0; i < rings.length; ++i) {
    const dx = rings[i].x + kWorldWidth * Math.round((qx - rings[i].x) / kWorldWidth) - qx;
    const dy = rings[i].y - qy;
    if (Math.abs(dx) > reach || Math.abs(dy) > reach) continue;
    const distance = dx * dx + dy * dy;
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// The editing layer on `map` (of the library `L`), asking the program with
// `api` and keeping its state in `state.edits`; `photos` is the photos'
// layer (see createPhotos), refreshed when the photos pending change,
// `later(callback, ms)` runs a callback once after a while, and
// `onTracks(version)` is told the GPS tracks' version each answer gives.
// Gives {poll(), place(ids, latLng), start()}.
export function createEdits(state, {L, map, api, photos, later, onTracks}) {
  const edits = state.edits;
  const counters = state.counters;
  const datum = state.options.datum;
  // Over the photos' markers (600), under their tooltips (650).
  const pane = map.createPane('pending');
  pane.style.zIndex = '640';
  pane.style.pointerEvents = 'none';
  const hollow = L.layerGroup().addTo(map);
  const crs = map.options.crs;
  const project = zeroProjection(L, map);
  const icon = L.divIcon({className: 'photo-pending', iconSize: [kPendingDiameter, kPendingDiameter]});
  let button = null;
  let waiting = false;   // a long request is out
  let rings = [];        // the pending positions projected at zoom 0, when drawn on the canvas
  let handle = null;     // the marker over the ring under the pointer: {marker, index, dragging}
  let frame = null;

  // Many pending positions on one canvas, hollow rings as the markers'.
  const RingCanvas = viewCanvasLayer(L, {
    options: {pane: 'pending', className: 'pending-rings', padding: 0.3},
    _draw() {
      const target = this._map;
      const context = fitCanvas(L, this._canvas, target, this.options.padding, window.devicePixelRatio || 1);
      if (rings.length === 0) return;
      const size = target.getSize();
      const scale = crs.scale(target.getZoom()) / crs.scale(0);
      const origin = target.getPixelBounds().min;
      const centre = (origin.x + size.x / 2) / scale;
      const reach = {x: size.x * (this.options.padding + 0.5) + kPendingDiameter, y: size.y * (this.options.padding + 0.5) + kPendingDiameter};
      const path = new window.Path2D();
      for (const ring of rings) {
        const x = (ring.x + kWorldWidth * Math.round((centre - ring.x) / kWorldWidth)) * scale - origin.x;
        const y = ring.y * scale - origin.y;
        if (Math.abs(x - size.x / 2) > reach.x || Math.abs(y - size.y / 2) > reach.y) continue;
        path.moveTo(x + kRingRadius, y);
        path.arc(x, y, kRingRadius, 0, 2 * Math.PI);
      }
      // A white edge on both sides of the red ring, as the markers have.
      context.lineWidth = kRingWidth + 2;
      context.strokeStyle = '#fff';
      context.stroke(path);
      context.lineWidth = kRingWidth;
      context.strokeStyle = kRingColour;
      context.stroke(path);
    },
  });
  const ringCanvas = new RingCanvas().addTo(map);

  // The control on the map, added once the program says it keeps edits.
  const Control = L.Control.extend({
    options: {position: 'topleft'},
    onAdd() {
      const bar = L.DomUtil.create('div', 'leaflet-bar edit-control');
      button = L.DomUtil.create('a', 'edit-toggle', bar);
      button.href = '#';
      button.setAttribute('role', 'button');
      button.textContent = pageText('editText');
      L.DomEvent.disableClickPropagation(bar);
      L.DomEvent.on(button, 'click', (event) => {
        L.DomEvent.preventDefault(event);
        flip();
      });
      return bar;
    },
  });
  const control = new Control();

  function showMode() {
    if (button === null) return;
    button.classList.toggle('on', edits.on);
    button.setAttribute('aria-pressed', String(edits.on));
    button.title = edits.on ? pageText('editTitleOn') : pageText('editTitleOff');
    map.getContainer().classList.toggle('editing', edits.on);
  }

  function setMode(on) {
    edits.on = on;
    photos.setDraggable(on);
    setHollowDraggable(on);
    showMode();
  }

  // Asks the program to flip the mode. Until the window publishes a view
  // newer than the one drawn, the mode asked for holds: an answer that was
  // on its way meanwhile does not flip it back.
  function flip() {
    const on = !edits.on;
    api.ask('/edit/mode', {on: on ? '1' : '0'}).then(() => {
      edits.asked = {on, version: edits.version};
      setMode(on);
      poll();
    }).catch((error) => api.failed('/edit/mode', error));
  }

  function setHollowDraggable(on) {
    hollow.eachLayer((marker) => {
      if (marker.dragging) {
        if (on) marker.dragging.enable(); else marker.dragging.disable();
      }
    });
  }

  // A hollow marker of its own for pending position `item`, dragged while editing.
  function markerOf(item, lng, options) {
    const marker = L.marker([item.lat, lng], Object.assign(
        {icon, title: pendingTitle(item), keyboard: false, zIndexOffset: 1000, draggable: edits.on}, options));
    marker.on('dragend', () => place([item.id], marker.getLatLng()));
    return marker;
  }

  function dropHandle() {
    if (handle === null || handle.dragging) return;
    hollow.removeLayer(handle.marker);
    handle = null;
  }

  function drawPending(pending) {
    const started = window.performance.now();
    if (handle !== null) handle.dragging = false;
    dropHandle();
    hollow.clearLayers();
    if (pending.length <= kMarkerRings) {
      rings = [];
      const centre = map.getCenter().lng;
      for (const item of pending) hollow.addLayer(markerOf(item, nearestCopy(item.lng, centre), {}));
    } else {
      rings = pending.map((item) => project(item.lng, item.lat));
    }
    if (ringCanvas._map) ringCanvas._draw();
    edits.drawMs = window.performance.now() - started;
    edits.drawnAt = Date.now();
    counters.pendingDrawn += 1;
  }

  // The ring under the pointer at screen point `point` gets a marker of its
  // own: its tooltip shows, and while editing it can be dragged.
  function takeRing(point) {
    if (rings.length === 0) return;
    const scale = crs.scale(map.getZoom()) / crs.scale(0);
    const index = ringNear(rings, point, scale, map.getPixelBounds().min, kHitPixels);
    if (handle !== null && (handle.dragging || handle.index === index)) return;
    dropHandle();
    if (index < 0) return;
    const item = edits.pending[index];
    const marker = markerOf(item, nearestCopy(item.lng, map.getCenter().lng), {pane: 'pending'});
    handle = {marker, index, dragging: false};
    const taken = handle;
    marker.on('dragstart', () => {
      taken.dragging = true;
    });
    marker.on('dragend', () => {
      taken.dragging = false;
    });
    marker.on('mouseout', () => {
      if (handle === taken && !taken.dragging) dropHandle();
    });
    hollow.addLayer(marker);
  }

  map.on('mousemove', (event) => {
    if (rings.length === 0 || frame !== null) return;
    frame = window.requestAnimationFrame(() => {
      frame = null;
      takeRing(event.containerPoint);
    });
  });

  // Takes an answer of "/edit/pending": the mode, and the positions when they changed.
  function take(answer) {
    const read = decodePending(answer);
    if (!edits.offered) {
      edits.offered = true;
      control.addTo(map);
    }
    if (edits.asked !== null && read.version !== edits.asked.version) edits.asked = null;
    const on = edits.asked === null ? read.editMode : edits.asked.on;
    if (on !== edits.on) setMode(on); else showMode();
    if (read.tracks !== null) onTracks(read.tracks);
    if (read.changed) {
      const first = edits.version === null;
      const before = edits.pending;
      edits.version = read.version;
      edits.pending = read.pending;
      drawPending(read.pending);
      // The photos waiting are left out of their clusters: draw them anew
      // when they are other photos (not when the same ones only moved).
      if ((!first || read.pending.length > 0) && !samePhotos(before, read.pending)) photos.refresh();
    }
  }

  // A program without edits (501) is asked no more.
  function refused(error) {
    if (error.status === 501) {
      edits.offered = false;
      return;
    }
    throw error;
  }

  // Asks at once; one such request out at a time.
  const poll = coalescing(() => {
    if (edits.offered === false) return undefined;
    const values = {datum};
    if (edits.version !== null) values.since = String(edits.version);
    return api.ask('/edit/pending', values).then(take, refused);
  }, (error) => api.failed('/edit/pending', error));

  // Keeps one long request out: the program answers it when the pending
  // positions change (or after a while), and the next goes out at once.
  function wait() {
    if (edits.offered === false || waiting) return;
    waiting = true;
    const values = {datum, wait: String(kWaitMilliseconds)};
    if (edits.version !== null) values.since = String(edits.version);
    api.ask('/edit/pending', values).then(take, refused).then(() => {
      waiting = false;
      wait();
    }, (error) => {
      waiting = false;
      api.failed('/edit/pending', error);
      later(wait, kRetryMilliseconds);
    });
  }

  // Photos `ids` go to `latLng` on the map: the program keeps it, pending.
  // Many photos go a piece at a time, one request after the other. A place
  // refused puts a dragged marker back where it was.
  function place(ids, latLng) {
    counters.placed += 1;
    let sent = Promise.resolve();
    for (const piece of piecesOf(ids, kIdsPerPlace)) {
      sent = sent.then(() => api.post('/edit/place', placeValues(piece, latLng, datum)));
    }
    sent.then(() => poll()).catch((error) => {
      api.failed('/edit/place', error, pageText('placeNotice'));
      drawPending(edits.pending);
      photos.refresh();
    });
  }

  const container = map.getContainer();
  container.addEventListener('dragover', (event) => {
    if (!edits.offered || !mayCarryPhotos(event.dataTransfer.types)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  container.addEventListener('drop', (event) => {
    if (!edits.offered) return;
    const text = event.dataTransfer.getData(kDragFormat) || event.dataTransfer.getData('text/plain');
    const ids = photoIdsOf(text);
    if (ids === null || ids.length === 0) return;
    event.preventDefault();
    counters.drops += 1;
    place(ids, map.mouseEventToLatLng(event));
  });

  return {
    poll,
    place,
    start: wait,
  };
}
