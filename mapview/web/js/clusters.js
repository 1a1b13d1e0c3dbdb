// The photos on the map: the clusters that the program's server computes
// for the cells in view, one marker each, a click that zooms into a group or
// lists its photos, and a tooltip naming a marker's first photo.

import {coalescing} from './api.js';
import {nearestCopy, sameView, viewQuery} from './lnglat.js';
import {kDeepestZoom, kWorldCentre, kWorldZoom, spanQuery} from './state.js';
import {pageText} from './strings.js';

const kFitPadding = [40, 40];
const kFitMaxZoom = 16;

// The clusters of a "/clusters" answer (its "clusters" list) as the page
// keeps them: [{lng, lat, count, x, y, id, oneSpot}], the cell (x, y) and
// the first photo's id non-negative integers, oneSpot true when all its
// photos are at one position. Throws a TypeError naming the first entry
// that is not such an object: an answer the page cannot read is a failure.
export function decodeClusters(list) {
  if (!Array.isArray(list)) throw new TypeError('clusters: not a list');
  const whole = (value) => Number.isInteger(value) && value >= 0;
  return list.map((item, i) => {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) {
      throw new TypeError('clusters[' + i + ']: not an object');
    }
    const {lng, lat, count, x, y, id, oneSpot} = item;
    if (!Number.isFinite(lng) || !Number.isFinite(lat) || !whole(count) || !whole(x) || !whole(y) || !whole(id) ||
        typeof oneSpot !== 'boolean') {
      throw new TypeError('clusters[' + i + ']: ' + JSON.stringify(item));
    }
    return {lng, lat, count, x, y, id, oneSpot};
  });
}

// How a cluster of `count` photos looks: {className, html, diameter}, a disc
// growing with the count that shows it, in its own colour for one photo or
// for photos all on one spot.
export function markerLook(count, oneSpot) {
  const diameter = Math.round(26 + 7 * Math.log10(Math.max(count, 1)));
  const kind = count === 1 ? ' single' : (oneSpot ? ' one-spot' : '');
  return {className: 'photo-cluster' + kind, html: count > 1 ? String(count) : '', diameter};
}

// Whether a click on `cluster` lists its photos at once: one photo, or all
// on one spot, never split.
export function listsAtOnce(cluster) {
  return cluster.count === 1 || cluster.oneSpot;
}

// Where a click on a cluster drawn at `zoom` leads, from the "/expand"
// answer {zoom, bounds: [w, s, e, n]}: {centre: [lat, lng], zoom} at least
// one zoom deeper and at most the deepest; null when the cell never splits
// (or holds nothing now) and its photos are listed instead.
export function expandedView(expansion, zoom) {
  if (expansion.zoom === null || expansion.bounds === null) return null;
  const [west, south, east, north] = expansion.bounds;
  return {
    centre: [(south + north) / 2, (west + east) / 2],
    zoom: Math.min(Math.max(expansion.zoom, zoom + 1), kDeepestZoom),
  };
}

// What a tooltip says of a position that is not the photo's EXIF one, by
// the "/photo" answer's "source".
const kSourceTexts = new Map([['sidecar', 'fromSidecar'], ['xmp', 'fromEmbeddedXmp']]);

// The lines under a tooltip's photo name, from a "/photo" answer: the date
// taken, then the place, then where the position came from when it is not
// the EXIF block, each [class, text] and only when known.
export function tipLines(photo) {
  return [['taken', photo.taken], ['place', photo.place], ['source', kSourceTexts.has(photo.source) ? pageText(kSourceTexts.get(photo.source)) : undefined]]
    .filter(([, text]) => Boolean(text));
}

// The photos' layer on `map` (of the library `L`), asking the program with
// `api` (see createApi) and keeping its state in `state.photos`. A cluster
// answer for photos of another folder than the span's calls `onSpanGone()`;
// each drawing calls `onDrawn()`. A single photo's marker can be dragged
// while `state.edits.on`; a drag ends in `onMoved(id, latLng)`. Gives
// {refresh(), fitNext(), setDraggable(on), showMarkers(on), open(index),
// describe(index), clusters()}; the markers are on the map while `state.markers`.
export function createPhotos(state, {L, map, api, onSpanGone, onDrawn, onMoved}) {
  const photos = state.photos;
  const counters = state.counters;
  const {datum, token} = state.options;
  const markers = L.layerGroup();
  if (state.markers) markers.addTo(map);
  let singles = [];  // the markers drawn of one photo each

  function currentView() {
    const bounds = map.getBounds();
    return viewQuery({west: bounds.getWest(), south: bounds.getSouth(), east: bounds.getEast(),
                      north: bounds.getNorth()}, map.getZoom(), datum);
  }

  // Asks for the clusters of the view and the span as they are now.
  function refresh() {
    photos.asked += 1;
    send();
  }

  // One cluster request out at a time: views and spans wanted meanwhile
  // wait, and only the newest of them is asked for once it is back.
  const send = coalescing(() => {
    const number = photos.asked;
    const view = currentView();
    const span = state.range;
    const fitThis = photos.fitNext;
    photos.fitNext = false;
    counters.clusters += 1;
    return api.ask('/clusters', Object.assign({}, view, spanQuery(span))).then((answer) => {
      if (span !== null && span.generation !== null && answer.generation !== span.generation) {
        // A span chosen among another folder's photos: show all of these.
        photos.fitNext = photos.fitNext || fitThis;
        onSpanGone();
        return;
      }
      const clusters = decodeClusters(answer.clusters);
      counters.answered += 1;
      // An answer to an older view is of no use any more; one to an older
      // span at this view is drawn, so that the map follows a drag.
      if (number === photos.asked || sameView(view, currentView())) {
        draw(answer, clusters, span);
        photos.drawnFor = number;
      }
      if (fitThis) fit(answer);
    });
  }, (error) => api.failed('/clusters', error));

  function draw(answer, clusters, span) {
    markers.clearLayers();
    singles = [];
    photos.shown = clusters;
    photos.zoom = answer.zoom;
    photos.span = span;
    photos.count = answer.count;
    const centre = map.getCenter().lng;
    for (const cluster of clusters) {
      const look = markerLook(cluster.count, cluster.oneSpot);
      const icon = L.divIcon({className: look.className, html: look.html, iconSize: [look.diameter, look.diameter]});
      const single = cluster.count === 1;
      const marker = L.marker([cluster.lat, nearestCopy(cluster.lng, centre)],
                              {icon, keyboard: false, draggable: single && state.edits.on});
      marker.on('click', () => open(cluster, answer.zoom, span));
      marker.once('mouseover', () => describe(marker, cluster));
      if (single) {
        marker.on('dragend', () => onMoved(cluster.id, marker.getLatLng()));
        singles.push(marker);
      }
      markers.addLayer(marker);
    }
    counters.drawn += 1;
    onDrawn();
  }

  // Fits the view to the photos, or to the whole world when there are none,
  // then draws the clusters of the fitted view.
  function fit(answer) {
    counters.fits += 1;
    photos.fitting = true;
    if (answer.bounds === null) {
      map.setView(kWorldCentre, kWorldZoom, {animate: false});
    } else {
      const [west, south, east, north] = answer.bounds;
      map.fitBounds([[south, west], [north, east]], {padding: kFitPadding, maxZoom: kFitMaxZoom, animate: false});
    }
    photos.fitting = false;
    refresh();
  }

  function listCell(cluster, zoom, span) {
    counters.list += 1;
    api.ask('/list', Object.assign({datum, zoom, x: cluster.x, y: cluster.y}, spanQuery(span)))
        .catch((error) => api.failed('/list', error));
  }

  // A click: one photo, or photos all on one spot, are listed; a group zooms
  // in to where it splits, or is listed when it never does. Only the photos
  // of the span the cluster was drawn for count.
  function open(cluster, zoom, span) {
    if (listsAtOnce(cluster)) {
      listCell(cluster, zoom, span);
      return;
    }
    api.ask('/expand', Object.assign({datum, zoom, x: cluster.x, y: cluster.y}, spanQuery(span))).then((expansion) => {
      const view = expandedView(expansion, zoom);
      if (view === null) {
        listCell(cluster, zoom, span);
        return;
      }
      counters.expand += 1;
      map.setView(view.centre, view.zoom);
    }).catch((error) => api.failed('/expand', error));
  }

  // The tooltip of a marker: the first photo's thumbnail and name, its date
  // and place, and how many photos the marker holds.
  function describe(marker, cluster) {
    const tip = document.createElement('div');
    tip.className = 'photo-tip';
    const image = document.createElement('img');
    image.alt = '';
    image.src = '/thumb?' + new URLSearchParams({id: cluster.id, token}).toString();
    // A photo without a thumbnail (404) keeps the name alone.
    image.addEventListener('error', () => image.remove());
    const name = document.createElement('span');
    name.className = 'name';
    tip.append(image, name);
    if (cluster.count > 1) {
      const more = document.createElement('span');
      more.className = 'more';
      more.textContent = pageText('clusterCount', {count: cluster.count});
      tip.append(more);
    }
    marker.bindTooltip(tip, {direction: 'top', offset: [0, -14]}).openTooltip();
    api.ask('/photo', {id: cluster.id}).then((photo) => {
      name.textContent = photo.name;
      let last = name;
      for (const [kind, text] of tipLines(photo)) {
        const line = document.createElement('span');
        line.className = kind;
        line.textContent = text;
        last.after(line);
        last = line;
      }
      marker.getTooltip().update();
    }).catch((error) => api.failed('/photo', error));
  }

  map.on('movestart', () => {
    photos.moving = true;
  });
  map.on('moveend', () => {
    photos.moving = false;
    if (!photos.fitting) refresh();
  });

  return {
    refresh,
    // Lets single photos' markers be dragged, or no longer.
    setDraggable(on) {
      for (const marker of singles) {
        // A marker off the map (markers hidden) takes the option when it is shown.
        marker.options.draggable = on;
        if (marker.dragging) {
          if (on) marker.dragging.enable(); else marker.dragging.disable();
        }
      }
    },
    showMarkers(on) {
      state.markers = Boolean(on);
      if (state.markers) markers.addTo(map); else markers.remove();
    },
    // Fits the view to the photos when the next answer comes.
    fitNext() {
      photos.fitNext = true;
    },
    open: (index) => open(photos.shown[index], photos.zoom, photos.span),
    describe: (index) => describe(markers.getLayers()[index], photos.shown[index]),
    // The clusters drawn, as the page's hook gives them.
    clusters: () => photos.shown.map((cluster) => ({
      lng: cluster.lng, lat: cluster.lat, count: cluster.count, x: cluster.x, y: cluster.y,
      firstId: cluster.id, oneSpot: cluster.oneSpot, zoom: photos.zoom,
    })),
  };
}
