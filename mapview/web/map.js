// Tavimo's built-in map: an offline base layer drawn from bundled Natural
// Earth outlines and GeoNames places, optional online tiles over it, and the
// photos as clusters that the program's loopback server computes for the
// cells in view. The page talks to nothing but that server and the chosen
// tile source.
(function () {
  'use strict';

  const params = new URLSearchParams(window.location.search);
  const token = params.get('token') || '';
  const layerKind = ['offline', 'osm', 'custom'].includes(params.get('layer')) ? params.get('layer') : 'offline';
  const kOsmTiles = 'https://tile.openstreetmap.org/{z}/{x}/{y}.png';
  const kOsmAttribution = '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors';
  const kOfflineAttribution = 'Natural Earth &middot; GeoNames (CC BY 4.0)';
  // The tile source of an online layer; `tiles` also stands in for the
  // OpenStreetMap address where a test serves its own tiles.
  const tileTemplate = params.get('tiles') || (layerKind === 'osm' ? kOsmTiles : '');
  // Markers sit in the datum of the layer under them: GCJ-02 tiles only line
  // up with GCJ-02 positions.
  const datum = layerKind === 'custom' && params.get('datum') === 'gcj02' ? 'gcj02' : 'wgs84';
  const kDeepestZoom = 19;
  const kFitPadding = [40, 40];
  const kFitMaxZoom = 16;
  const kNoticeMilliseconds = 6000;

  const counters = {
    clusters: 0,    // cluster requests sent
    answered: 0,    // cluster answers taken
    drawn: 0,       // times the markers were drawn
    expand: 0,      // clicks that zoomed into a group
    list: 0,        // clicks that listed photos
    fits: 0,        // views fitted to the photos (or the world)
    tileErrors: 0,  // tiles that did not load
    failures: 0,    // requests to the program that failed
    offline: 0,     // offline layers drawn
  };

  const map = L.map('map', {
    minZoom: 1,
    maxZoom: kDeepestZoom,
    worldCopyJump: true,
    keyboard: true,
    preferCanvas: true,
  });
  map.attributionControl.setPrefix('<a href="https://leafletjs.com">Leaflet</a>');
  L.control.scale({imperial: false}).addTo(map);

  // Below the tile pane (200): online tiles cover the outlines, and a tile
  // that fails leaves them visible.
  const offlinePane = map.createPane('offline');
  offlinePane.style.zIndex = '150';
  const labelPane = map.createPane('labels');
  labelPane.style.zIndex = '160';
  labelPane.style.pointerEvents = 'none';
  const offlineRenderer = L.canvas({pane: 'offline', padding: 0.3});

  const kOfflineStyles = {
    land: {stroke: true, color: '#a9a293', weight: 0.6, fillColor: '#f3f0e8', fillOpacity: 1},
    lakes: {stroke: true, color: '#8fb3cc', weight: 0.5, fillColor: '#b9d3e4', fillOpacity: 1},
    rivers: {color: '#8fb3cc', weight: 0.8, fill: false},
    boundaries: {color: '#a58ba5', weight: 1, opacity: 0.8, fill: false},
  };

  function getJson(address) {
    return fetch(address).then((response) => {
      if (!response.ok) throw new Error(address + ': ' + response.status);
      return response.json();
    });
  }

  // A route of the program's server, with this run's token.
  function ask(route, values) {
    const query = new URLSearchParams(values);
    query.set('token', token);
    return getJson(route + '?' + query.toString()).catch((error) => {
      counters.failures += 1;
      throw error;
    });
  }

  // ---- The offline base layer ----

  function loadOfflineLayer() {
    const names = ['land', 'lakes', 'rivers', 'boundaries'];
    // Drawn in this order whatever order the files arrive in: lakes on land,
    // borders on top.
    Promise.all(names.map((name) => getJson('data/' + name + '.json').catch(() => null))).then((layers) => {
      layers.forEach((geometry, i) => {
        if (geometry === null) {
          counters.failures += 1;
          return;
        }
        L.geoJSON(geometry, {
          renderer: offlineRenderer,
          pane: 'offline',
          interactive: false,
          style: kOfflineStyles[names[i]],
        }).addTo(map);
        counters.offline += 1;
      });
    });
    getJson('data/places.json').then((places) => {
      new PlaceLabels(places).addTo(map);
    }, () => {
      counters.failures += 1;
    });
  }

  // The smallest population named at a zoom; crowded labels are dropped anyway.
  function leastPopulation(zoom) {
    const steps = [[2, 3e6], [3, 1e6], [4, 5e5], [5, 2e5], [6, 1e5], [7, 5e4]];
    for (const [upTo, least] of steps) {
      if (zoom <= upTo) return least;
    }
    return 0;
  }

  // City names on a canvas of their own, biggest cities first, each only
  // where it does not overlap a name already placed.
  const PlaceLabels = L.Layer.extend({
    initialize(places) {
      // [name, lng, lat, population], biggest first.
      this._places = places.slice().sort((a, b) => b[3] - a[3]);
    },
    onAdd(target) {
      this._canvas = L.DomUtil.create('canvas', 'place-labels');
      this._canvas.style.position = 'absolute';
      target.getPane('labels').appendChild(this._canvas);
      target.on('moveend resize', this._draw, this);
      target.on('zoomstart', this._hide, this);
      this._draw();
    },
    onRemove(target) {
      target.off('moveend resize', this._draw, this);
      target.off('zoomstart', this._hide, this);
      L.DomUtil.remove(this._canvas);
    },
    _hide() {
      this._canvas.style.visibility = 'hidden';
    },
    _draw() {
      const target = this._map;
      const size = target.getSize();
      const ratio = window.devicePixelRatio || 1;
      const canvas = this._canvas;
      // A new size only when the map's changed: each one costs a new buffer.
      if (canvas.width !== Math.round(size.x * ratio) || canvas.height !== Math.round(size.y * ratio)) {
        canvas.width = Math.round(size.x * ratio);
        canvas.height = Math.round(size.y * ratio);
        canvas.style.width = size.x + 'px';
        canvas.style.height = size.y + 'px';
      }
      canvas.style.visibility = 'visible';
      L.DomUtil.setPosition(canvas, target.containerPointToLayerPoint([0, 0]));
      const context = canvas.getContext('2d');
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, size.x, size.y);
      context.font = '12px "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif';
      context.textBaseline = 'middle';
      context.lineJoin = 'round';
      const least = leastPopulation(target.getZoom());
      const centre = target.getCenter().lng;
      const taken = [];
      for (const [name, lng, lat, population] of this._places) {
        if (population < least || taken.length >= 300) break;
        // The copy of the place nearest the view's centre.
        const shifted = lng + 360 * Math.round((centre - lng) / 360);
        const at = target.latLngToContainerPoint([lat, shifted]);
        if (at.x < 0 || at.y < 0 || at.x > size.x || at.y > size.y) continue;
        const width = context.measureText(name).width;
        const box = {left: at.x - 3, right: at.x + 6 + width, top: at.y - 8, bottom: at.y + 8};
        if (taken.some((other) => box.left < other.right && other.left < box.right &&
                                  box.top < other.bottom && other.top < box.bottom)) continue;
        taken.push(box);
        context.fillStyle = '#555';
        context.beginPath();
        context.arc(at.x, at.y, 2, 0, 2 * Math.PI);
        context.fill();
        context.strokeStyle = 'rgba(255, 255, 255, 0.9)';
        context.lineWidth = 3;
        context.strokeText(name, at.x + 5, at.y);
        context.fillStyle = '#333';
        context.fillText(name, at.x + 5, at.y);
      }
      this.labelCount = taken.length;
    },
  });

  // ---- Online tiles over it ----

  const notice = document.getElementById('notice');
  let noticeShown = false;
  function showNoticeOnce(text) {
    if (noticeShown) return;
    noticeShown = true;
    notice.textContent = text;
    notice.hidden = false;
    window.setTimeout(() => notice.classList.add('fading'), kNoticeMilliseconds);
  }

  let tileLayer = null;
  if (tileTemplate !== '') {
    tileLayer = L.tileLayer(tileTemplate, {
      maxZoom: kDeepestZoom,
      attribution: layerKind === 'osm' ? kOsmAttribution : '自定义瓦片',
      crossOrigin: false,
    });
    tileLayer.on('tileerror', () => {
      counters.tileErrors += 1;
      showNoticeOnce('底图瓦片无法加载，显示离线底图');
    });
    tileLayer.addTo(map);
  }
  map.attributionControl.addAttribution(kOfflineAttribution);

  // ---- Photos ----

  const markers = L.layerGroup().addTo(map);
  let shown = [];         // the clusters drawn: [lng, lat, count, x, y, firstId, oneSpot]
  let shownZoom = 0;      // the zoom their cells belong to
  let asked = 0;          // number of the newest cluster request
  let drawnFor = 0;       // number of the request whose answer is drawn
  let fitNext = false;    // fit the view to the photos when the next answer comes
  let fitting = false;    // a fit is moving the map: its moveend asks nothing
  let moving = false;     // the map is between movestart and moveend

  function markerIcon(count, oneSpot) {
    const diameter = Math.round(26 + 7 * Math.log10(Math.max(count, 1)));
    const kind = count === 1 ? ' single' : (oneSpot ? ' one-spot' : '');
    return L.divIcon({
      className: 'photo-cluster' + kind,
      html: count > 1 ? String(count) : '',
      iconSize: [diameter, diameter],
    });
  }

  // The view sent to the server: west > east, or a whole turn, asks for the
  // whole width.
  function viewQuery() {
    const bounds = map.getBounds();
    let west = bounds.getWest();
    let east = bounds.getEast();
    if (east - west >= 360) {
      west = -180;
      east = 180;
    } else {
      west = L.Util.wrapNum(west, [-180, 180], true);
      east = L.Util.wrapNum(east, [-180, 180], true);
    }
    return {
      datum,
      zoom: Math.round(map.getZoom()),
      west: west.toFixed(6),
      south: Math.max(bounds.getSouth(), -90).toFixed(6),
      east: east.toFixed(6),
      north: Math.min(bounds.getNorth(), 90).toFixed(6),
    };
  }

  function refresh() {
    asked += 1;
    const number = asked;
    counters.clusters += 1;
    ask('/clusters', viewQuery()).then((answer) => {
      // An answer to an older view is of no use any more.
      if (number !== asked) return;
      counters.answered += 1;
      draw(answer);
      drawnFor = number;
      if (fitNext) {
        fitNext = false;
        fit(answer);
      }
    }, () => {});
  }

  function draw(answer) {
    markers.clearLayers();
    shown = answer.clusters;
    shownZoom = answer.zoom;
    const centre = map.getCenter().lng;
    for (const cluster of shown) {
      const [lng, lat, count] = cluster;
      const shifted = lng + 360 * Math.round((centre - lng) / 360);
      const marker = L.marker([lat, shifted], {icon: markerIcon(count, cluster[6] === 1), keyboard: false});
      marker.on('click', () => open(cluster, answer.zoom));
      marker.once('mouseover', () => describe(marker, cluster));
      markers.addLayer(marker);
    }
    counters.drawn += 1;
  }

  // Fits the view to the photos, or to the whole world when there are none,
  // then draws the clusters of the fitted view.
  function fit(answer) {
    counters.fits += 1;
    fitting = true;
    if (answer.bounds === null) {
      map.setView([20, 0], 2, {animate: false});
    } else {
      const [west, south, east, north] = answer.bounds;
      map.fitBounds([[south, west], [north, east]], {padding: kFitPadding, maxZoom: kFitMaxZoom, animate: false});
    }
    fitting = false;
    refresh();
  }

  function listCell(cluster, zoom) {
    counters.list += 1;
    ask('/list', {datum, zoom, x: cluster[3], y: cluster[4]}).catch(() => {});
  }

  // A click: one photo, or photos all on one spot, are listed; a group zooms
  // in to where it splits, or is listed when it never does.
  function open(cluster, zoom) {
    const [, , count, x, y, , oneSpot] = cluster;
    if (count === 1 || oneSpot === 1) {
      listCell(cluster, zoom);
      return;
    }
    ask('/expand', {datum, zoom, x, y}).then((expansion) => {
      if (expansion.zoom === null || expansion.bounds === null) {
        listCell(cluster, zoom);
        return;
      }
      counters.expand += 1;
      const [west, south, east, north] = expansion.bounds;
      const target = Math.min(Math.max(expansion.zoom, zoom + 1), kDeepestZoom);
      map.setView([(south + north) / 2, (west + east) / 2], target);
    }, () => {});
  }

  // The tooltip of a marker: the first photo's thumbnail and name.
  function describe(marker, cluster) {
    const [, , count, , , firstId] = cluster;
    const tip = document.createElement('div');
    tip.className = 'photo-tip';
    const image = document.createElement('img');
    image.alt = '';
    image.src = '/thumb?' + new URLSearchParams({id: firstId, token}).toString();
    image.addEventListener('error', () => image.remove());
    const name = document.createElement('span');
    name.className = 'name';
    tip.append(image, name);
    if (count > 1) {
      const more = document.createElement('span');
      more.className = 'more';
      more.textContent = '共 ' + count + ' 张照片';
      tip.append(more);
    }
    marker.bindTooltip(tip, {direction: 'top', offset: [0, -14]}).openTooltip();
    ask('/photo', {id: firstId}).then((photo) => {
      name.textContent = photo.name;
      // After the name: the date, then the place.
      for (const [text, kind] of [[photo.place, 'place'], [photo.taken, 'taken']]) {
        if (!text) continue;
        const line = document.createElement('span');
        line.className = kind;
        line.textContent = text;
        name.after(line);
      }
      marker.getTooltip().update();
    }, () => {});
  }

  map.on('movestart', () => {
    moving = true;
  });
  map.on('moveend', () => {
    moving = false;
    if (!fitting) refresh();
  });

  // Called by the window after each folder, and while a scan brings results.
  window.opendraw = function () {
    fitNext = true;
    refresh();
  };

  // The hook the program's tests and benchmark read the page through.
  window.tavimoMap = {
    map,
    datum,
    layer: layerKind,
    tiles: tileTemplate,
    clusters: () => shown.map((cluster) => ({
      lng: cluster[0], lat: cluster[1], count: cluster[2], x: cluster[3], y: cluster[4],
      firstId: cluster[5], oneSpot: cluster[6] === 1, zoom: shownZoom,
    })),
    // True once the map stands still and the answer to the newest request is drawn.
    settled: () => !moving && drawnFor === asked,
    open: (index) => open(shown[index], shownZoom),
    describe: (index) => describe(markers.getLayers()[index], shown[index]),
    labels: () => {
      let count = 0;
      map.eachLayer((layer) => {
        if (layer instanceof PlaceLabels) count = layer.labelCount;
      });
      return count;
    },
    counters: () => Object.assign({}, counters),
  };

  map.setView([20, 0], 2, {animate: false});
  loadOfflineLayer();
  map.getContainer().focus({preventScroll: true});
  window.opendraw();
}());
