// Photos picked by drawing a box: Shift and a drag on the map draw it (in
// place of Leaflet's Shift-drag zoom), the window lists the photos within it
// (of the timeline's span, in the layer's datum) and the page says how many.

import {spanQuery} from './state.js';
import {pageText} from './strings.js';

// A longitude brought into -180..180.
function wrapped(lng) {
  const turned = ((((lng + 180) % 360) + 360) % 360) - 180;
  return turned === -180 && lng > 0 ? 180 : turned;
}

// The {west, south, east, north} of the box between corners `a` and `b`
// ({lat, lng}, longitudes as the map gives them, possibly beyond ±180 on
// a copy of the world). A box across 180° has its west east of its east; one
// at least a world wide spans every longitude.
export function boxBounds(a, b) {
  const south = Math.max(-90, Math.min(a.lat, b.lat));
  const north = Math.min(90, Math.max(a.lat, b.lat));
  const left = Math.min(a.lng, b.lng);
  const right = Math.max(a.lng, b.lng);
  if (right - left >= 360) return {west: -180, south, east: 180, north};
  return {west: wrapped(left), south, east: wrapped(right), north};
}

// What the page says once the photos of a box are listed.
export function selectedText(count) {
  return pageText('selected', {count});
}

// Starts listening on `map`'s container; gives {boxes(), drawn()}: how
// many boxes were asked for, and whether one is drawn (it stays until Esc or
// the next box).
export function createSelection(state, {L, map, api, notify}) {
  map.boxZoom.disable();
  const container = map.getContainer();
  let start = null;
  let rectangle = null;
  let asked = 0;

  function takeAway() {
    if (rectangle !== null) rectangle.remove();
    rectangle = null;
  }

  function finish(end) {
    const bounds = boxBounds(start, end);
    start = null;
    map.dragging.enable();
    asked += 1;
    const query = Object.assign({datum: state.options.datum}, bounds, spanQuery(state.range));
    api.ask('/select', query)
        .then((answer) => notify(selectedText(answer.data.count)))
        .catch((error) => api.failed('/select', error));
  }

  container.addEventListener('mousedown', (event) => {
    if (!event.shiftKey || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    map.dragging.disable();
    takeAway();
    start = map.mouseEventToLatLng(event);
    rectangle = L.rectangle([start, start], {color: '#2b6cb0', weight: 1, fillOpacity: 0.1, interactive: false}).addTo(map);
  }, true);
  container.addEventListener('mousemove', (event) => {
    if (start !== null) rectangle.setBounds(L.latLngBounds(start, map.mouseEventToLatLng(event)));
  });
  window.addEventListener('mouseup', (event) => {
    if (start !== null) finish(map.mouseEventToLatLng(event));
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && start === null) takeAway();
  });
  return {boxes: () => asked, drawn: () => rectangle !== null};
}
