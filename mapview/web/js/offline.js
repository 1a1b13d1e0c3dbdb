// The base layers: an offline layer drawn from the bundled Natural Earth
// outlines and GeoNames places, always there and needing no network, and
// optional online tiles over it, so that a tile that fails leaves the
// outlines visible.

import {createPlaceLabels} from './labels.js';
import {createOutlines, outlineLevels} from './outlines.js';
import {kDeepestZoom} from './state.js';
import {pageText} from './strings.js';

const kOsmAttribution = '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors';
const kOfflineAttribution = 'Natural Earth &middot; GeoNames (CC BY 4.0)';
// Drawn in this order whatever order the files arrive in: lakes on land,
// borders on top.
const kOutlines = ['land', 'lakes', 'rivers', 'boundaries'];
const kOutlineStyles = {
  land: {stroke: true, color: '#a9a293', weight: 0.6, fillColor: '#f3f0e8', fillOpacity: 1},
  lakes: {stroke: true, color: '#8fb3cc', weight: 0.5, fillColor: '#b9d3e4', fillOpacity: 1},
  rivers: {color: '#8fb3cc', weight: 0.8, fill: false},
  boundaries: {color: '#a58ba5', weight: 1, opacity: 0.8, fill: false},
};

// Adds to the Leaflet `map` the panes under the tiles (200) that the
// offline layer draws in: outlines, then place names.
export function addOfflinePanes(map) {
  map.createPane('offline').style.zIndex = '150';
  const labels = map.createPane('labels');
  labels.style.zIndex = '160';
  labels.style.pointerEvents = 'none';
}

// Loads the offline layer's files with `getJson(address)` and draws them on
// `map` as they come; `counters.offline` counts the outlines drawn, and a
// file that fails is told to `failed(what, error, notice)`. Gives
// {labelCount()}: how many place names are drawn (0 before they come).
export function loadOfflineLayer(L, map, {counters, getJson, failed}) {
  const outlines = createOutlines(L, kOutlines);
  outlines.layer.addTo(map);
  const missing = (what) => (error) => {
    failed(what, error, pageText('offlineNotice'));
    return null;
  };
  Promise.all(kOutlines.map((name) => getJson('data/' + name + '.json').catch(missing('data/' + name + '.json'))))
      .then((layers) => {
        layers.forEach((geometry, i) => {
          if (geometry === null) return;
          outlines.add(kOutlines[i], outlineLevels(geometry), kOutlineStyles[kOutlines[i]]);
          counters.offline += 1;
        });
      })
      .catch(missing('the outlines'));
  const found = {labels: null};
  getJson('data/places.json').then((places) => {
    found.labels = createPlaceLabels(L, places).addTo(map);
  }).catch(missing('data/places.json'));
  return {labelCount: () => (found.labels === null ? 0 : found.labels.labelCount)};
}

// Adds the online layer the page's `options` name ({layer, tiles}: see
// pageOptions) over the offline one, if any, and the attributions. A tile
// that fails is counted in `counters.tileErrors` and said once with `notify`.
export function addOnlineTiles(L, map, options, {counters, notify}) {
  if (options.tiles !== '') {
    const tiles = L.tileLayer(options.tiles, {
      maxZoom: kDeepestZoom,
      attribution: options.layer === 'osm' ? kOsmAttribution : pageText('customTiles'),
      crossOrigin: false,
    });
    tiles.on('tileerror', () => {
      counters.tileErrors += 1;
      notify(pageText('tileNotice'));
    });
    tiles.addTo(map);
  }
  map.attributionControl.addAttribution(kOfflineAttribution);
}
