// Placing photos by hand: photos dragged from the window's list and dropped
// on the map, single-photo markers dragged while "编辑位置" is on, and the
// positions placed but not saved yet, drawn as hollow markers. The window
// keeps those positions; the page asks for them again whenever they change.

import {coalescing} from './api.js';
import {nearestCopy, wrapNumber} from './lnglat.js';

// The text the window's list gives a drag of photos: this, then their ids
// joined by ",". The same text comes in a format of its own as well.
export const kDragPrefix = 'tavimo-photos:';
export const kDragFormat = 'application/x-tavimo-photos';
// The control's text, and what it says when pointed at.
export const kEditText = '编辑位置';
const kEditTitleOff = '开启后可拖动单张照片的标记来修改位置';
const kEditTitleOn = '正在编辑位置：拖动单张照片的标记即可移动它；再点一次关闭';
const kPendingTitle = '位置尚未保存';
// Said when the program does not take a place (a GCJ-02 position no WGS-84
// one converts to, a photo no longer in the folder): the general notice
// about reading the photos would mislead.
export const kPlaceNotice = '照片未能放到这个位置';
// How often the pending positions are asked for (only their version comes
// back while nothing changed).
const kPollMilliseconds = 1000;
const kPendingDiameter = 18;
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
// changed, pending: [{id, lng, lat}] or null when unchanged}. Throws a
// TypeError naming what it cannot read.
export function decodePending(answer) {
  if (typeof answer !== 'object' || answer === null) throw new TypeError('pending: not an object');
  const {version, edit_mode: editMode, changed, pending} = answer;
  if (!Number.isInteger(version) || version < 0) throw new TypeError('pending: version ' + JSON.stringify(version));
  if (typeof editMode !== 'boolean' || typeof changed !== 'boolean') throw new TypeError('pending: flags');
  if (!changed) return {version, editMode, changed, pending: null};
  if (!Array.isArray(pending)) throw new TypeError('pending: not a list');
  return {
    version,
    editMode,
    changed,
    pending: pending.map((item, i) => {
      const ok = typeof item === 'object' && item !== null && Number.isInteger(item.id) && item.id >= 0 &&
          Number.isFinite(item.lng) && Number.isFinite(item.lat);
      if (!ok) throw new TypeError('pending[' + i + ']: ' + JSON.stringify(item));
      return {id: item.id, lng: item.lng, lat: item.lat};
    }),
  };
}

// The editing layer on `map` (of the library `L`), asking the program with
// `api` and keeping its state in `state.edits`; `photos` is the photos'
// layer (see createPhotos), refreshed when pending positions change, and
// `schedule(callback, ms)` repeats a callback and gives the function that
// stops it.
// Gives {poll(), place(ids, latLng), start()}.
export function createEdits(state, {L, map, api, photos, schedule}) {
  const edits = state.edits;
  const counters = state.counters;
  const datum = state.options.datum;
  const hollow = L.layerGroup().addTo(map);
  let button = null;
  let stop = null;

  // The control on the map, added once the program says it keeps edits.
  const Control = L.Control.extend({
    options: {position: 'topleft'},
    onAdd() {
      const bar = L.DomUtil.create('div', 'leaflet-bar edit-control');
      button = L.DomUtil.create('a', 'edit-toggle', bar);
      button.href = '#';
      button.setAttribute('role', 'button');
      button.textContent = kEditText;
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
    button.title = edits.on ? kEditTitleOn : kEditTitleOff;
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

  function drawPending(pending) {
    hollow.clearLayers();
    const centre = map.getCenter().lng;
    const icon = L.divIcon({className: 'photo-pending', iconSize: [kPendingDiameter, kPendingDiameter]});
    for (const item of pending) {
      const marker = L.marker([item.lat, nearestCopy(item.lng, centre)],
                              {icon, title: kPendingTitle, keyboard: false, zIndexOffset: 1000, draggable: edits.on});
      marker.on('dragend', () => place([item.id], marker.getLatLng()));
      hollow.addLayer(marker);
    }
    counters.pendingDrawn += 1;
  }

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
    if (read.changed) {
      const first = edits.version === null;
      edits.version = read.version;
      edits.pending = read.pending;
      drawPending(read.pending);
      // The photos waiting are left out of their clusters: draw them anew.
      if (!first || read.pending.length > 0) photos.refresh();
    }
  }

  // One request out at a time; a program without edits (501) is asked no more.
  const poll = coalescing(() => {
    if (edits.offered === false) return undefined;
    const values = {datum};
    if (edits.version !== null) values.since = String(edits.version);
    return api.ask('/edit/pending', values).then(take, (error) => {
      if (error.status === 501) {
        edits.offered = false;
        if (stop !== null) stop();
        return;
      }
      throw error;
    });
  }, (error) => api.failed('/edit/pending', error));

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
      api.failed('/edit/place', error, kPlaceNotice);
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
    start() {
      poll();
      stop = schedule(poll, kPollMilliseconds);
    },
  };
}
