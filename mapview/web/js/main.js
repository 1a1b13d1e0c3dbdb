// Tavimo's built-in map: an offline base layer drawn from bundled Natural
// Earth outlines and GeoNames places, optional online tiles over it, the
// photos as clusters that the program's loopback server computes for the
// cells in view, a timeline of the photos' dates under the map that narrows
// them to a span, the day-by-day track of where they were taken, and
// photos placed by hand (dropped from the window's list, or their markers
// dragged) or matched to a GPS track, drawn hollow until the window saves
// them, the GPS tracks loaded in the window, a box drawn with Shift and
// the mouse that lists the photos within it, and a search box that flies
// to a place or typed coordinates and lists the photos there. The page talks to nothing
// but that server and the chosen tile source.
//
// This module wires the others together: it makes the one state object
// they share, the map, and the hooks the window calls (opendraw(),
// tavimoTrack()) and the program's tests and benchmark read (tavimoMap).

import {createApi, getJson} from './api.js';
import {createPhotos} from './clusters.js';
import {createEdits} from './edits.js';
import {createHeat} from './heat.js';
import {createNotices} from './notices.js';
import {addOfflinePanes, addOnlineTiles, loadOfflineLayer} from './offline.js';
import {createSearch} from './search.js';
import {createSelection} from './select.js';
import {createState, kDeepestZoom, kWorldCentre, kWorldZoom, pageOptions} from './state.js';
import {applyTexts, setLanguage} from './strings.js';
import {createTimeline} from './timeline.js';
import {createTrack} from './track.js';
import {createTracks} from './tracks.js';

const L = window.L;
const state = createState(pageOptions(window.location.search));
setLanguage(state.options.lang);
applyTexts(document);
const options = state.options;
const counters = state.counters;

const map = L.map('map', {
  minZoom: 1,
  maxZoom: kDeepestZoom,
  worldCopyJump: true,
  keyboard: true,
  preferCanvas: true,
});
map.attributionControl.setPrefix('<a href="https://leafletjs.com">Leaflet</a>');
L.control.scale({imperial: false}).addTo(map);
addOfflinePanes(map);

// The page's timers, for the modules that wait.
const later = (callback, milliseconds) => window.setTimeout(callback, milliseconds);
const cancel = (timer) => window.clearTimeout(timer);
const notices = createNotices(document.getElementById('notice'), later);
const notify = (text) => notices.show(text);
const api = createApi({token: options.token, counters, notify, log: (...values) => console.warn(...values)});
addOnlineTiles(L, map, options, {counters, notify});

const bar = {
  chart: document.getElementById('timeline-chart'),
  canvas: document.getElementById('timeline-bars'),
  span: document.getElementById('timeline-span'),
  from: document.getElementById('timeline-from'),
  to: document.getElementById('timeline-to'),
  label: document.getElementById('timeline-label'),
  all: document.getElementById('timeline-all'),
};

const photos = createPhotos(state, {
  L,
  map,
  api,
  onSpanGone: () => setSpan(null),
  onDrawn: () => {
    timeline.updateLabel();
    // After the answer is marked drawn, and any fit to it has begun.
    window.setTimeout(() => {
      if (state.photos.count > 0 && window.tavimoMap.settled()) loadBaseMap();
    }, 0);
  },
  onMoved: (id, latLng) => edits.place([id], latLng),
});
const timeline = createTimeline(state, {
  map,
  api,
  bar,
  setSpan,
  refit: () => {
    photos.fitNext();
    photos.refresh();
  },
});
const track = createTrack(state, {L, map, api});
const heat = createHeat(state, {L, map, api});
const selection = createSelection(state, {L, map, api, notify});
const search = createSearch(state, {L, map, api, notify, later, cancel});
const gps = createTracks(state, {L, map, api, onSpans: (spans) => timeline.setTrackSpans(spans)});
const edits = createEdits(state, {
  L,
  map,
  api,
  photos,
  later,
  onTracks: (version) => gps.seen(version),
});

// The offline base map's outlines and labels hold the page's thread for
// half a second or more: they are read once photos are drawn and the map
// stands still, so that the photos come first, or after kBaseMapDelayMs
// without any photo.
const kBaseMapDelayMs = 1000;
let baseMap = null;
function loadBaseMap() {
  if (baseMap === null) baseMap = loadOfflineLayer(L, map, {counters, getJson, failed: api.failed});
}

// Shows the photos of `span` (see the state's `range`), or every photo for null.
function setSpan(span) {
  state.range = span;
  timeline.drawBar();
  photos.refresh();
  heat.refresh();
  if (state.track.on) track.refresh();
}

// Called by the window's "轨迹" menu entry.
window.tavimoTrack = function (on) {
  track.show(Boolean(on));
};

// Called by the window's "热力图" and "照片标记" menu entries: which of the
// photos' layers are shown, the heat layer and the markers (either or both).
window.tavimoLayers = function ({heat: heatOn, markers}) {
  if (typeof heatOn === 'boolean') heat.show(heatOn);
  if (typeof markers === 'boolean') photos.showMarkers(markers);
};

// Called by the window after each folder, and while a scan brings results.
window.opendraw = function () {
  photos.fitNext();
  photos.refresh();
  heat.refresh();
  timeline.load();
  if (state.track.on) track.refresh();
};

// The hook the program's tests and benchmark read the page through.
window.tavimoMap = {
  map,
  datum: options.datum,
  layer: options.layer,
  tiles: options.tiles,
  clusters: () => photos.clusters(),
  // How many photos the clusters drawn stand for, in the view or not.
  count: () => state.photos.count,
  // True once the map stands still and the answer to the newest request is drawn.
  settled: () => !state.photos.moving && state.photos.drawnFor === state.photos.asked,
  open: (index) => photos.open(index),
  describe: (index) => photos.describe(index),
  labels: () => (baseMap === null ? 0 : baseMap.labelCount()),
  counters: () => Object.assign({}, counters),
  // The last /timeline answer, the span chosen (null for every photo) and
  // what the bar's label says.
  timeline: () => ({
    answer: state.timeline.answer,
    range: state.range === null ? null : {from: state.range.from, to: state.range.to},
    label: bar.label.textContent,
    empty: document.body.classList.contains('timeline-empty'),
  }),
  setRange: (from, to) => {
    if (Number(from) < Number(to)) {
      const answer = state.timeline.answer;
      setSpan({from: Number(from), to: Number(to), generation: answer === null ? null : answer.generation});
    }
  },
  clearRange: () => setSpan(null),
  // Whether the track is shown, what its last drawing holds, and whether
  // that is the answer to the newest request.
  track: () => Object.assign({on: state.track.on, settled: !state.track.on || state.track.drawnFor === state.track.asked},
                             state.track.drawn),
  // Whether the program keeps edits, "编辑位置", and the pending positions drawn.
  edits: () => ({offered: state.edits.offered, on: state.edits.on, version: state.edits.version,
                 pending: state.edits.pending.map((item) => Object.assign({}, item))}),
  // Asks for the pending positions now instead of waiting for the program's word.
  pollEdits: () => edits.poll(),
  // When the pending positions were last drawn (Date.now()), how long that
  // took, and how many there are.
  pendingDrawn: () => ({version: state.edits.version, at: state.edits.drawnAt, ms: state.edits.drawMs,
                        count: state.edits.pending.length}),
  // The GPS tracks: their version and list, what the lines drawn hold,
  // whether they are the answer to the newest view, and how long the last
  // answer took to come and to draw.
  gps: () => ({version: state.gps.version, tracks: state.gps.tracks.length,
               settled: state.gps.drawnFor === state.gps.asked, drawn: Object.assign({}, state.gps.drawn),
               answerMs: state.gps.answerMs, readMs: state.gps.readMs, drawMs: state.gps.drawMs, spans: state.timeline.trackSpans}),
  // Asks for the GPS tracks anew.
  loadTracks: () => gps.load(),
  // The heat layer: shown or not, how many squares its drawing holds,
  // whether that is the answer to the newest view, and how long the last
  // answer took to come and to draw; and whether the markers are shown.
  heat: () => ({on: state.heat.on, squares: state.heat.squares, drawn: state.heat.drawn,
                settled: state.heat.drawnFor === state.heat.asked, answerMs: state.heat.answerMs,
                drawMs: state.heat.drawMs, markers: state.markers}),
  // How many boxes were drawn to pick photos, and what the notice says.
  selection: () => ({boxes: selection.boxes(), drawn: selection.drawn(),
                     notice: document.getElementById('notice').textContent}),
  // The search box: its text, the offers shown (and the one the arrow keys
  // are on), its message, the place flown to and whether its photos are offered.
  search: () => search.status(),
};

map.setView(kWorldCentre, kWorldZoom, {animate: false});
window.setTimeout(loadBaseMap, kBaseMapDelayMs);
map.getContainer().focus({preventScroll: true});
track.start();
edits.start();
gps.load();
window.opendraw();
