// Tavimo's built-in map: an offline base layer drawn from bundled Natural
// Earth outlines and GeoNames places, optional online tiles over it, the
// photos as clusters that the program's loopback server computes for the
// cells in view, a timeline of the photos' dates under the map that narrows
// them to a span, and the day-by-day track of where they were taken. The
// page talks to nothing but that server and the chosen tile source.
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
  // The track's days take these colours in turn.
  const kTrackColours = ['#d1495b', '#2e86ab', '#e09f1f', '#3c9d5d', '#8e5cb5', '#e07a1f', '#1b998b', '#c2457a'];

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
    timelines: 0,   // timeline answers taken
    tracks: 0,      // track answers drawn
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

  // A trigger for `send` (which returns a promise) that keeps at most one
  // request out: a trigger while one is out waits for it, and any number of
  // triggers meanwhile make one request, sent when it is back.
  function coalescing(send) {
    let busy = false;
    let again = false;
    function run() {
      busy = true;
      again = false;
      let sent;
      try {
        sent = Promise.resolve(send());
      } catch (error) {
        sent = Promise.resolve();
      }
      sent.catch(() => {}).then(() => {
        busy = false;
        if (again) run();
      });
    }
    return function () {
      if (busy) {
        again = true;
      } else {
        run();
      }
    };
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

  // Sizes `canvas` to the map's container at the screen's pixel density and
  // puts it over the view; its context, scaled to CSS pixels and cleared.
  // Sizes `canvas` to the view and `padding` (a share of the view's size)
  // on each side, places it over the view, and gives its cleared 2D context
  // in the view's own pixels (0, 0 is the view's top left).
  function fitCanvas(canvas, target, padding = 0) {
    const size = target.getSize();
    const margin = size.multiplyBy(padding).round();
    const whole = size.add(margin.multiplyBy(2));
    const ratio = window.devicePixelRatio || 1;
    // A new size only when the map's changed: each one costs a new buffer.
    if (canvas.width !== Math.round(whole.x * ratio) || canvas.height !== Math.round(whole.y * ratio)) {
      canvas.width = Math.round(whole.x * ratio);
      canvas.height = Math.round(whole.y * ratio);
      canvas.style.width = whole.x + 'px';
      canvas.style.height = whole.y + 'px';
    }
    canvas.style.visibility = 'visible';
    L.DomUtil.setPosition(canvas, target.containerPointToLayerPoint(margin.multiplyBy(-1)));
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, whole.x, whole.y);
    context.translate(margin.x, margin.y);
    return context;
  }

  // A canvas over the whole view in the pane the options name, drawn again
  // (by the layer's own _draw) after each move and hidden while zooming.
  const ViewCanvas = L.Layer.extend({
    onAdd(target) {
      this._canvas = L.DomUtil.create('canvas', this.options.className);
      this._canvas.style.position = 'absolute';
      target.getPane(this.options.pane).appendChild(this._canvas);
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
  });

  // City names on a canvas of their own, biggest cities first, each only
  // where it does not overlap a name already placed.
  const PlaceLabels = ViewCanvas.extend({
    options: {pane: 'labels', className: 'place-labels'},
    initialize(places) {
      // [name, lng, lat, population], biggest first.
      this._places = places.slice().sort((a, b) => b[3] - a[3]);
    },
    _draw() {
      const target = this._map;
      const size = target.getSize();
      const context = fitCanvas(this._canvas, target);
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

  // ---- The time span ----

  // The span the map shows: {from, to, generation}, seconds of local time
  // (`from` included, `to` left out) chosen on the timeline of the photos of
  // `generation`; null shows every photo, those without a date too.
  let range = null;

  // The query parameters of a span; none for every photo.
  function spanQuery(span) {
    return span === null ? {} : {from: String(span.from), to: String(span.to)};
  }

  // ---- Photos ----

  const markers = L.layerGroup().addTo(map);
  let shown = [];         // the clusters drawn: [lng, lat, count, x, y, firstId, oneSpot]
  let shownZoom = 0;      // the zoom their cells belong to
  let shownSpan = null;   // the span they were asked for with
  let shownCount = 0;     // how many photos that span holds, as their answer says
  let asked = 0;          // number of the newest view and span wanted
  let drawnFor = 0;       // number of the one whose answer is drawn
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

  function sameView(a, b) {
    return a.zoom === b.zoom && a.west === b.west && a.south === b.south && a.east === b.east && a.north === b.north;
  }

  // Asks for the clusters of the view and the span as they are now.
  function refresh() {
    asked += 1;
    sendClusters();
  }

  // One cluster request out at a time: views and spans wanted meanwhile
  // wait, and only the newest of them is asked for once it is back.
  const sendClusters = coalescing(() => {
    const number = asked;
    const view = viewQuery();
    const span = range;
    const fitThis = fitNext;
    fitNext = false;
    counters.clusters += 1;
    return ask('/clusters', Object.assign({}, view, spanQuery(span))).then((answer) => {
      if (span !== null && span.generation !== null && answer.generation !== span.generation) {
        // A span chosen among another folder's photos: show all of these.
        fitNext = fitNext || fitThis;
        setSpan(null);
        return;
      }
      counters.answered += 1;
      // An answer to an older view is of no use any more; one to an older
      // span at this view is drawn, so that the map follows a drag.
      if (number === asked || sameView(view, viewQuery())) {
        draw(answer, span);
        drawnFor = number;
      }
      if (fitThis) fit(answer);
    }, () => {});
  });

  function draw(answer, span) {
    markers.clearLayers();
    shown = answer.clusters;
    shownZoom = answer.zoom;
    shownSpan = span;
    shownCount = answer.count;
    const centre = map.getCenter().lng;
    for (const cluster of shown) {
      const [lng, lat, count] = cluster;
      const shifted = lng + 360 * Math.round((centre - lng) / 360);
      const marker = L.marker([lat, shifted], {icon: markerIcon(count, cluster[6] === 1), keyboard: false});
      marker.on('click', () => open(cluster, answer.zoom, span));
      marker.once('mouseover', () => describe(marker, cluster));
      markers.addLayer(marker);
    }
    counters.drawn += 1;
    updateLabel();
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

  function listCell(cluster, zoom, span) {
    counters.list += 1;
    ask('/list', Object.assign({datum, zoom, x: cluster[3], y: cluster[4]}, spanQuery(span))).catch(() => {});
  }

  // A click: one photo, or photos all on one spot, are listed; a group zooms
  // in to where it splits, or is listed when it never does. Only the photos
  // of the span the cluster was drawn for count.
  function open(cluster, zoom, span) {
    const [, , count, x, y, , oneSpot] = cluster;
    if (count === 1 || oneSpot === 1) {
      listCell(cluster, zoom, span);
      return;
    }
    ask('/expand', Object.assign({datum, zoom, x, y}, spanQuery(span))).then((expansion) => {
      if (expansion.zoom === null || expansion.bounds === null) {
        listCell(cluster, zoom, span);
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

  // ---- The timeline ----

  const bar = {
    chart: document.getElementById('timeline-chart'),
    canvas: document.getElementById('timeline-bars'),
    span: document.getElementById('timeline-span'),
    from: document.getElementById('timeline-from'),
    to: document.getElementById('timeline-to'),
    label: document.getElementById('timeline-label'),
    all: document.getElementById('timeline-all'),
  };
  const kChartPadding = 12;  // room at each end of the chart for a handle
  const kAxisRoom = 14;      // room under the bars for the dates at the ends
  let timeline = null;       // the last /timeline answer
  let drag = null;           // the pointer dragging on the chart, see startDrag

  // Local times are seconds read as UTC: the calendar is UTC's.
  function utcSeconds(year, month, day) {
    const date = new Date(0);
    date.setUTCFullYear(year, month, day);  // unlike Date.UTC, keeps years below 100
    return Math.floor(date.getTime() / 1000);
  }

  // The first second of the day, month or year second `t` falls in.
  function unitFloor(t, unit) {
    const date = new Date(t * 1000);
    const year = date.getUTCFullYear();
    if (unit === 'year') return utcSeconds(year, 0, 1);
    if (unit === 'month') return utcSeconds(year, date.getUTCMonth(), 1);
    return utcSeconds(year, date.getUTCMonth(), date.getUTCDate());
  }

  // The first second of the unit `count` units after the one `t` falls in.
  function unitAdd(t, unit, count) {
    const date = new Date(t * 1000);
    const year = date.getUTCFullYear();
    if (unit === 'year') return utcSeconds(year + count, 0, 1);
    if (unit === 'month') return utcSeconds(year, date.getUTCMonth() + count, 1);
    return utcSeconds(year, date.getUTCMonth(), date.getUTCDate() + count);
  }

  // The edge between two units nearest to `t`.
  function unitRound(t, unit) {
    const before = unitFloor(t, unit);
    const after = unitAdd(before, unit, 1);
    return t - before < after - t ? before : after;
  }

  // Whole units from the unit `a` begins to the one `b` begins.
  function unitsBetween(a, b, unit) {
    const first = new Date(a * 1000);
    const last = new Date(b * 1000);
    const years = last.getUTCFullYear() - first.getUTCFullYear();
    if (unit === 'year') return years;
    if (unit === 'month') return years * 12 + last.getUTCMonth() - first.getUTCMonth();
    return Math.round((unitFloor(b, 'day') - unitFloor(a, 'day')) / 86400);
  }

  // Second `t` as the unit names it: "2026-05-01", "2026-05" or "2026".
  function dateText(t, unit) {
    const date = new Date(t * 1000);
    const two = (n) => String(n).padStart(2, '0');
    const year = String(date.getUTCFullYear()).padStart(4, '0');
    if (unit === 'year') return year;
    const month = year + '-' + two(date.getUTCMonth() + 1);
    return unit === 'month' ? month : month + '-' + two(date.getUTCDate());
  }

  // A span as dates: its first unit and its last, or the one it covers.
  function spanText(span, unit) {
    const first = dateText(span.from, unit);
    const last = dateText(unitFloor(span.to - 1, unit), unit);
    return first === last ? first : first + ' 至 ' + last;
  }

  function hasDates() {
    return timeline !== null && timeline.buckets.length > 0;
  }

  // The histogram's time axis: from the first bar's start to the last one's end.
  function axis() {
    const buckets = timeline.buckets;
    const unit = timeline.unit;
    return {from: buckets[0][0], to: unitAdd(buckets[buckets.length - 1][0], unit, 1), unit};
  }

  // The span the bar shows: the one chosen, or the whole axis.
  function shownRange() {
    return range !== null ? range : axis();
  }

  function chartWidth() {
    return Math.max(bar.chart.clientWidth - 2 * kChartPadding, 1);
  }

  // The chart's x of second `t`, and the second at a pointer's x.
  function xOf(t) {
    const whole = axis();
    const fraction = Math.min(Math.max((t - whole.from) / (whole.to - whole.from), 0), 1);
    return kChartPadding + fraction * chartWidth();
  }
  function timeAt(clientX) {
    const whole = axis();
    const x = clientX - bar.chart.getBoundingClientRect().left - kChartPadding;
    const fraction = Math.min(Math.max(x / chartWidth(), 0), 1);
    return whole.from + fraction * (whole.to - whole.from);
  }

  function updateLabel() {
    if (!hasDates()) {
      bar.label.textContent = '没有带拍摄日期的照片';
      bar.label.title = '';
      return;
    }
    const dates = spanText(range === null ? axis() : range, timeline.unit);
    bar.label.textContent = dates + '\n' + (range === null ? '全部 ' : '') + shownCount + ' 张照片';
    bar.label.title = timeline.undated > 0 && range !== null
      ? '另有 ' + timeline.undated + ' 张照片没有拍摄日期，不在所选时段内' : '';
  }

  // Draws the histogram, bars of the span in colour, and puts the handles
  // and the span over it; says when there is nothing to draw.
  function drawBar() {
    updateLabel();
    bar.all.disabled = range === null;
    if (!hasDates()) return;
    const width = bar.chart.clientWidth;
    const height = bar.chart.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    if (bar.canvas.width !== Math.round(width * ratio) || bar.canvas.height !== Math.round(height * ratio)) {
      bar.canvas.width = Math.round(width * ratio);
      bar.canvas.height = Math.round(height * ratio);
    }
    const context = bar.canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const whole = axis();
    const unit = whole.unit;
    const span = shownRange();
    const most = timeline.buckets.reduce((top, bucket) => Math.max(top, bucket[1]), 1);
    const baseline = height - kAxisRoom;
    const room = baseline - 6;
    for (const [start, count] of timeline.buckets) {
      const end = unitAdd(start, unit, 1);
      const left = xOf(start);
      // Neighbours keep a pixel apart while there is room for it.
      const wide = Math.max(xOf(end) - left - (xOf(end) - left > 3 ? 1 : 0), 1);
      const tall = Math.max(Math.round(count / most * room), 2);
      context.fillStyle = start < span.to && end > span.from ? '#2b6cb0' : '#bdb8ac';
      context.fillRect(left, baseline - tall, wide, tall);
    }
    context.fillStyle = '#9c968a';
    context.fillRect(kChartPadding, baseline, chartWidth(), 1);
    context.font = '11px "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif';
    context.fillStyle = '#666';
    context.textBaseline = 'bottom';
    context.textAlign = 'left';
    context.fillText(dateText(whole.from, unit), kChartPadding, height - 1);
    context.textAlign = 'right';
    context.fillText(dateText(unitFloor(whole.to - 1, unit), unit), kChartPadding + chartWidth(), height - 1);

    const left = xOf(span.from);
    const right = xOf(span.to);
    bar.from.style.left = left + 'px';
    bar.to.style.left = right + 'px';
    // The span itself is dragged only once one is chosen.
    bar.span.hidden = range === null;
    bar.span.style.left = left + 'px';
    bar.span.style.width = Math.max(right - left, 0) + 'px';
    for (const [handle, edge, text] of [[bar.from, span.from, dateText(span.from, unit)],
                                        [bar.to, span.to, dateText(unitFloor(span.to - 1, unit), unit)]]) {
      handle.setAttribute('aria-valuemin', String(whole.from));
      handle.setAttribute('aria-valuemax', String(whole.to));
      handle.setAttribute('aria-valuenow', String(edge));
      handle.setAttribute('aria-valuetext', text);
    }
  }

  // Shows the bar for the timeline taken: the histogram when photos have a
  // date, a single line otherwise. The map's height changes with it, and the
  // view is fitted to the photos again, as after opendraw().
  function layoutBar() {
    const empty = !hasDates();
    if (document.body.classList.contains('timeline-empty') !== empty) {
      document.body.classList.toggle('timeline-empty', empty);
      map.invalidateSize({pan: false});
      fitNext = true;
      refresh();
    }
    drawBar();
  }

  // Shows the photos of `span` (see `range`), or every photo for null.
  function setSpan(span) {
    range = span;
    drawBar();
    refresh();
    if (trackOn) refreshTrack();
  }

  // The user's span, from the first second of a unit to the first second of
  // a later one; nothing when it is what the map shows already.
  function chooseSpan(from, to) {
    if (!(from < to)) return;
    const whole = axis();
    if (range === null ? from === whole.from && to === whole.to : from === range.from && to === range.to) return;
    setSpan({from, to, generation: timeline.generation});
  }

  // A press on the chart: `kind` is 'from' or 'to' for a handle, 'span' for
  // the span between them (moved whole, or a plain click on it picks the
  // unit under the pointer), 'pick' for the chart beside it (a span from
  // the unit pressed on to the unit let go on).
  function startDrag(kind, event) {
    if (!hasDates() || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const span = shownRange();
    drag = {kind, start: timeAt(event.clientX), from: span.from, to: span.to, moved: false};
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch (error) {
      // A pointer the browser does not know of: the window's own listeners follow it.
    }
    if (kind === 'from' || kind === 'to') event.currentTarget.focus({preventScroll: true});
    if (kind === 'span') bar.span.classList.add('dragging');
    if (kind === 'pick') pick(drag.start, drag.start);
  }

  // A span of whole units from the one at `a` to the one at `b`, either way round.
  function pick(a, b) {
    const whole = axis();
    const first = unitFloor(Math.min(Math.max(Math.min(a, b), whole.from), whole.to - 1), whole.unit);
    const last = unitFloor(Math.min(Math.max(Math.max(a, b), whole.from), whole.to - 1), whole.unit);
    chooseSpan(first, unitAdd(last, whole.unit, 1));
  }

  function moveDrag(event) {
    if (drag === null) return;
    const whole = axis();
    const unit = whole.unit;
    const t = timeAt(event.clientX);
    drag.moved = drag.moved || Math.abs(xOf(t) - xOf(drag.start)) >= 3;
    if (drag.kind === 'from') {
      chooseSpan(Math.min(Math.max(unitRound(t, unit), whole.from), unitAdd(drag.to - 1, unit, 0)), drag.to);
    } else if (drag.kind === 'to') {
      chooseSpan(drag.from, Math.max(Math.min(unitRound(t, unit), whole.to), unitAdd(drag.from, unit, 1)));
    } else if (drag.kind === 'span' && drag.moved) {
      const units = unitsBetween(drag.from, drag.to, unit);
      let from = Math.max(unitRound(drag.from + (t - drag.start), unit), whole.from);
      let to = unitAdd(from, unit, units);
      if (to > whole.to) {
        to = whole.to;
        from = unitAdd(to, unit, -units);
      }
      chooseSpan(from, to);
    } else if (drag.kind === 'pick') {
      pick(drag.start, t);
    }
  }

  function endDrag() {
    if (drag === null) return;
    if (drag.kind === 'span' && !drag.moved) pick(drag.start, drag.start);
    drag = null;
    bar.span.classList.remove('dragging');
  }

  // Arrow keys move a focused handle by one unit, Home and End to the ends.
  function stepHandle(kind, event) {
    if (!hasDates()) return;
    const whole = axis();
    const unit = whole.unit;
    const span = shownRange();
    const edge = kind === 'from' ? span.from : span.to;
    let moved;
    switch (event.key) {
      case 'ArrowLeft':
      case 'ArrowDown':
        moved = unitAdd(unitRound(edge, unit), unit, -1);
        break;
      case 'ArrowRight':
      case 'ArrowUp':
        moved = unitAdd(unitRound(edge, unit), unit, 1);
        break;
      case 'Home':
        moved = whole.from;
        break;
      case 'End':
        moved = whole.to;
        break;
      default:
        return;
    }
    event.preventDefault();
    if (kind === 'from') {
      chooseSpan(Math.min(Math.max(moved, whole.from), unitAdd(span.to - 1, unit, 0)), span.to);
    } else {
      chooseSpan(span.from, Math.max(Math.min(moved, whole.to), unitAdd(span.from, unit, 1)));
    }
  }

  bar.chart.addEventListener('pointerdown', (event) => startDrag('pick', event));
  bar.span.addEventListener('pointerdown', (event) => startDrag('span', event));
  bar.from.addEventListener('pointerdown', (event) => startDrag('from', event));
  bar.to.addEventListener('pointerdown', (event) => startDrag('to', event));
  bar.from.addEventListener('keydown', (event) => stepHandle('from', event));
  bar.to.addEventListener('keydown', (event) => stepHandle('to', event));
  window.addEventListener('pointermove', moveDrag);
  window.addEventListener('pointerup', endDrag);
  window.addEventListener('pointercancel', endDrag);
  bar.all.addEventListener('click', () => {
    if (range !== null) setSpan(null);
  });
  window.addEventListener('resize', drawBar);

  // One timeline request out at a time. A timeline of another folder's
  // photos (another generation) ends a span chosen on the one before.
  const loadTimeline = coalescing(() => ask('/timeline', {}).then((answer) => {
    counters.timelines += 1;
    timeline = answer;
    if (range !== null && range.generation !== answer.generation) {
      setSpan(null);
    }
    layoutBar();
  }, () => {}));

  // ---- The track ----

  let trackOn = params.get('track') === '1';
  // Over the base layers, under the photos' markers (600).
  const trackPane = map.createPane('track');
  trackPane.style.zIndex = '450';
  trackPane.style.pointerEvents = 'none';
  let trackAsked = 0;      // number of the newest track wanted
  let trackDrawnFor = 0;   // number of the one drawn
  let trackDrawn = {days: 0, lines: 0, points: 0, arrows: 0, colours: []};

  // The track on one canvas: each day's line in its colour with an arrow
  // halfway along pointing the way the day went, a dot for a day that stays
  // on one spot. Positions are kept projected at zoom 0, so that a redraw
  // after a move only scales and shifts them; a margin around the view keeps
  // the lines in sight while the map is dragged.
  const TrackCanvas = ViewCanvas.extend({
    options: {pane: 'track', className: 'track-lines', padding: 0.3},
    initialize() {
      this._days = [];
    },
    // `days`: [{colour, points: [L.Point at zoom 0], middle: {at, angle} or null}]
    setDays(days) {
      this._days = days;
      if (this._map) this._draw();
    },
    _draw() {
      const target = this._map;
      const padding = this.options.padding;
      const context = fitCanvas(this._canvas, target, padding);
      if (this._days.length === 0) return;
      const size = target.getSize();
      const scale = target.options.crs.scale(target.getZoom()) / target.options.crs.scale(0);
      const topLeft = target.getPixelBounds().min;
      const x = (point) => point.x * scale - topLeft.x;
      const y = (point) => point.y * scale - topLeft.y;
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
        context.strokeStyle = day.colour;
        context.beginPath();
        // A point within a pixel of the last one drawn adds nothing to see.
        let lastX = x(day.points[0]);
        let lastY = y(day.points[0]);
        context.moveTo(lastX, lastY);
        const end = day.points.length - 1;
        for (let i = 1; i <= end; ++i) {
          const px = x(day.points[i]);
          const py = y(day.points[i]);
          if (i < end && Math.abs(px - lastX) < 1 && Math.abs(py - lastY) < 1) continue;
          context.lineTo(px, py);
          lastX = px;
          lastY = py;
        }
        context.stroke();
      }
      context.globalAlpha = 1;
      for (const day of this._days) {
        const at = day.middle === null ? day.points[0] : day.middle.at;
        const px = x(at);
        const py = y(at);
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
  const trackCanvas = new TrackCanvas();

  // The middle of a line of points projected at zoom 0, by its length, and
  // the way the line goes there (radians, clockwise from east, as the screen
  // turns); null for a line that stays on one spot. Web Mercator keeps
  // angles, so the way is the same at every zoom.
  function middleOf(points) {
    const lengths = [];
    let total = 0;
    for (let i = 1; i < points.length; ++i) {
      lengths.push(points[i].distanceTo(points[i - 1]));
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
          at: L.point(a.x + (b.x - a.x) * share, a.y + (b.y - a.y) * share),
          angle: Math.atan2(b.y - a.y, b.x - a.x),
        };
      }
      left -= length;
    }
    return null;
  }

  // Draws a /track answer, each day in the next colour.
  function drawTrack(answer) {
    const crs = map.options.crs;
    const days = [];
    let lines = 0;
    let points = 0;
    answer.days.forEach((day, i) => {
      if (day.points.length === 0) return;
      const projected = day.points.map(([lng, lat]) => crs.latLngToPoint(L.latLng(lat, lng), 0));
      points += projected.length;
      const middle = projected.length > 1 ? middleOf(projected) : null;
      if (middle !== null) lines += 1;
      days.push({colour: kTrackColours[i % kTrackColours.length], points: projected, middle});
    });
    trackCanvas.setDays(days);
    const colours = answer.days.map((day, i) => kTrackColours[i % kTrackColours.length]);
    trackDrawn = {days: answer.days.length, lines, points, arrows: lines, colours};
    counters.tracks += 1;
  }

  function refreshTrack() {
    trackAsked += 1;
    sendTrack();
  }

  // One track request out at a time, for the span as it is when it is sent.
  const sendTrack = coalescing(() => {
    if (!trackOn) return null;
    const number = trackAsked;
    return ask('/track', Object.assign({datum}, spanQuery(range))).then((answer) => {
      if (!trackOn) return;
      drawTrack(answer);
      trackDrawnFor = number;
    }, () => {});
  });

  // Shows or hides the track; it follows the span while shown.
  function showTrack(on) {
    trackOn = on;
    if (on) {
      trackCanvas.addTo(map);
      refreshTrack();
      return;
    }
    trackCanvas.setDays([]);
    trackCanvas.remove();
    trackDrawn = {days: 0, lines: 0, points: 0, arrows: 0, colours: []};
    trackDrawnFor = trackAsked;
  }

  // Called by the window's "轨迹" menu entry.
  window.tavimoTrack = function (on) {
    showTrack(Boolean(on));
  };

  // Called by the window after each folder, and while a scan brings results.
  window.opendraw = function () {
    fitNext = true;
    refresh();
    loadTimeline();
    if (trackOn) refreshTrack();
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
    // How many photos the clusters drawn stand for, in the view or not.
    count: () => shownCount,
    // True once the map stands still and the answer to the newest request is drawn.
    settled: () => !moving && drawnFor === asked,
    open: (index) => open(shown[index], shownZoom, shownSpan),
    describe: (index) => describe(markers.getLayers()[index], shown[index]),
    labels: () => {
      let count = 0;
      map.eachLayer((layer) => {
        if (layer instanceof PlaceLabels) count = layer.labelCount;
      });
      return count;
    },
    counters: () => Object.assign({}, counters),
    // The last /timeline answer, the span chosen (null for every photo) and
    // what the bar's label says.
    timeline: () => ({
      answer: timeline,
      range: range === null ? null : {from: range.from, to: range.to},
      label: bar.label.textContent,
      empty: document.body.classList.contains('timeline-empty'),
    }),
    setRange: (from, to) => {
      if (Number(from) < Number(to)) {
        setSpan({from: Number(from), to: Number(to), generation: timeline === null ? null : timeline.generation});
      }
    },
    clearRange: () => setSpan(null),
    // Whether the track is shown, what its last drawing holds, and whether
    // that is the answer to the newest request.
    track: () => Object.assign({on: trackOn, settled: !trackOn || trackDrawnFor === trackAsked}, trackDrawn),
  };

  map.setView([20, 0], 2, {animate: false});
  loadOfflineLayer();
  map.getContainer().focus({preventScroll: true});
  if (trackOn) {
    trackCanvas.addTo(map);
  }
  window.opendraw();
}());
