// The page's options, read from its address, and the one state object that
// the page's modules share: each module reads and changes only the parts
// named after its job, and the page's hooks read them all.

import {languageOf} from './strings.js';

const kLayers = ['offline', 'osm', 'custom'];
export const kOsmTiles = 'https://tile.openstreetmap.org/{z}/{x}/{y}.png';
export const kDeepestZoom = 19;
// The view of the whole world: an empty window's, and a folder's without photos.
export const kWorldCentre = [20, 0];
export const kWorldZoom = 2;

// The page's options from its query string `search` ("?token=…&layer=…"):
// {token, layer: 'offline', 'osm' or 'custom' (anything else is 'offline'),
// tiles: the online layer's tile template or '' for none, datum: 'gcj02'
// only for a custom layer that says so, else 'wgs84', track: shown at start, heat: the heat layer shown at start,
// markers: the photos' markers shown at start (unless markers=0), lang: 'en' or 'zh' as languageOf reads it}.
export function pageOptions(search) {
  const params = new URLSearchParams(search);
  const layer = kLayers.includes(params.get('layer')) ? params.get('layer') : 'offline';
  return {
    token: params.get('token') || '',
    layer,
    // `tiles` also stands in for the OpenStreetMap address where a test
    // serves its own tiles.
    tiles: params.get('tiles') || (layer === 'osm' ? kOsmTiles : ''),
    // Markers sit in the datum of the layer under them: GCJ-02 tiles only
    // line up with GCJ-02 positions.
    datum: layer === 'custom' && params.get('datum') === 'gcj02' ? 'gcj02' : 'wgs84',
    track: params.get('track') === '1',
    heat: params.get('heat') === '1',
    markers: params.get('markers') !== '0',
    // The language of the page's texts: 'en' when asked for, else Chinese.
    lang: languageOf(params.get('lang')),
  };
}

// The page's state for `options` (see pageOptions), nothing drawn or asked yet.
export function createState(options) {
  return {
    options,
    counters: {
      clusters: 0,    // cluster requests sent
      answered: 0,    // cluster answers taken
      drawn: 0,       // times the markers were drawn
      expand: 0,      // clicks that zoomed into a group
      list: 0,        // clicks that listed photos
      fits: 0,        // views fitted to the photos (or the world)
      tileErrors: 0,  // tiles that did not load
      failures: 0,    // requests to the program (or for the page's data) that failed
      offline: 0,     // offline layers drawn
      timelines: 0,   // timeline answers taken
      tracks: 0,      // track answers drawn
      drops: 0,       // drops of photos from the window's list
      placed: 0,      // photos placed or moved (one request each)
      pendingDrawn: 0, // times the pending positions were drawn
      gpsDrawn: 0,    // times the GPS tracks' canvas was drawn
      trackPicks: 0,  // clicks on a GPS track told to the window
    },
    // The span the map shows: {from, to, generation}, seconds of local time
    // (`from` included, `to` left out) chosen on the timeline of the photos
    // of `generation`; null shows every photo, those without a date too.
    range: null,
    photos: {
      shown: [],         // the clusters drawn, as decodeClusters gives them
      zoom: 0,           // the zoom their cells belong to
      span: null,        // the span they were asked for with
      count: 0,          // how many photos that span holds, as their answer says
      asked: 0,          // number of the newest view and span wanted
      drawnFor: 0,       // number of the one whose answer is drawn
      fitNext: false,    // fit the view to the photos when the next answer comes
      fitting: false,    // a fit is moving the map: its moveend asks nothing
      moving: false,     // the map is between movestart and moveend
    },
    timeline: {
      answer: null,      // the last /timeline answer
      drag: null,        // the pointer dragging on the chart, see the timeline's startDrag
      trackSpans: 0,     // how many GPS tracks' spans the bar shows
    },
    edits: {
      offered: null,     // whether the program keeps edits: null until it answers
      on: false,         // "编辑位置": single-photo markers can be dragged
      asked: null,       // {on, version}: the mode asked for while `version` was drawn
      version: null,     // the version of the pending positions drawn
      pending: [],       // [{id, lng, lat, gap}] in the page's datum, gap null for none
      drawnAt: null,     // Date.now() when the pending positions were last drawn
      drawMs: 0,         // how long that drawing took
    },
    gps: {
      version: null,     // the version of the tracks drawn
      tracks: [],        // as decodeTracks gives them
      asked: 0,          // number of the newest view whose lines are wanted
      drawnFor: 0,       // number of the one drawn
      drawn: {lines: 0, points: 0, waypoints: 0, colours: []},
      answerMs: 0,       // how long the last lines answer took to come
      readMs: 0,         // and to be read
      drawMs: 0,         // how long the last drawing of the lines took
    },
    heat: {
      on: options.heat,
      asked: 0,          // number of the newest squares wanted
      drawnFor: 0,       // number of the one drawn
      drawn: 0,          // times the layer was drawn
      squares: 0,        // how many squares the answer drawn has
      answerMs: 0,       // how long the last answer took to come
      drawMs: 0,         // how long the last drawing took
    },
    markers: options.markers,  // the photos' markers are shown
    track: {
      on: options.track,
      asked: 0,          // number of the newest track wanted
      drawnFor: 0,       // number of the one drawn
      drawn: emptyTrack(),
    },
  };
}

// What a track drawing holds when nothing is drawn.
export function emptyTrack() {
  return {days: 0, lines: 0, points: 0, arrows: 0, colours: []};
}

// The query parameters of a span (see `range`); none for every photo.
export function spanQuery(span) {
  return span === null ? {} : {from: String(span.from), to: String(span.to)};
}
