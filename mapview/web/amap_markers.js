// Runs in the AMap page once its document is ready, and leaves the page's
// own behaviour as it is.
// - Groups: up to 500 points the page draws one marker per point, as it
//   always has; above that its drawpoint() hands the markers to the
//   provider's MarkerClusterer plugin, which shows groups with their counts.
//   A click on a group zooms in; a click on a single marker posts its
//   position as the page's own markers do.
// - Tooltips: the pointer resting on a marker gives it a title naming the
//   first photo taken at its spot, its date and place, and how many photos
//   are there, asked of Tavimo's server with the page's own token. The
//   program puts its server's port and that token in window.tavimoBridge
//   ({port, token}) before this script; without them markers get no title.
(function () {
  'use strict';
  if (window.__tavimoMarkers || typeof drawpoint !== 'function' || typeof AMap === 'undefined') return;
  window.__tavimoMarkers = true;

  var MOST_PLAIN_MARKERS = 500;
  var GRID_PIXELS = 60;
  var drawEach = drawpoint;
  var clusterer = null;

  // Tavimo's server and the page's token, as the program tells them.
  var bridge = window.tavimoBridge;
  var told = typeof bridge === 'object' && bridge !== null && Number.isInteger(bridge.port) && bridge.port > 0 &&
      bridge.port < 65536 && typeof bridge.token === 'string';
  var server = told ? 'http://127.0.0.1:' + bridge.port : null;
  var token = told ? bridge.token : '';
  var failureLogged = false;

  function ask(route, values) {
    var query = new URLSearchParams(values);
    query.set('token', token);
    return fetch(server + route + '?' + query.toString()).then(function (response) {
      if (!response.ok) throw new Error(route + ': ' + response.status);
      return response.json();
    });
  }

  // The title's lines: as the window's list tooltips, then the count.
  function titleOf(photo, count) {
    var lines = [photo.name];
    if (photo.taken) lines.push('拍摄于 ' + photo.taken);
    if (photo.place) lines.push('地点 ' + photo.place);
    if (count > 1) lines.push('共 ' + count + ' 张照片');
    return lines.join('\n');
  }

  // Gives `marker` at `position` (as "/" gave it) its title the first time
  // the pointer comes over it.
  function describeOnHover(marker, position) {
    if (server === null) return;
    var asked = false;
    AMap.event.addListener(marker, 'mouseover', function () {
      if (asked) return;
      asked = true;
      ask('/spot', {lng: position[0], lat: position[1]}).then(function (spot) {
        return ask('/photo', {id: spot.id}).then(function (photo) {
          marker.setTitle(titleOf(photo, spot.count));
        });
      }).catch(function (error) {
        asked = false;  // tried again next time
        if (!failureLogged) {
          failureLogged = true;
          console.warn('Tavimo: a marker\'s photo could not be read:', error);
        }
      });
    });
  }

  function markerAt(position) {
    var marker = new AMap.Marker({
      position: position,
      icon: './poi-marker-default.png',
      offset: new AMap.Pixel(-13, -30)
    });
    AMap.event.addListener(marker, 'click', function (e) {
      postdata(e.target.De.position);
    });
    describeOnHover(marker, position);
    return marker;
  }

  // The bounds of the positions, for the view to fit them all.
  function boundsOf(positions) {
    var west = Infinity, south = Infinity, east = -Infinity, north = -Infinity;
    for (var i = 0; i < positions.length; i++) {
      west = Math.min(west, positions[i][0]);
      east = Math.max(east, positions[i][0]);
      south = Math.min(south, positions[i][1]);
      north = Math.max(north, positions[i][1]);
    }
    return new AMap.Bounds([west, south], [east, north]);
  }

  drawpoint = function (positions) {
    if (clusterer) {
      clusterer.clearMarkers();
      clusterer = null;
    }
    if (positions.length <= MOST_PLAIN_MARKERS) {
      drawEach(positions);
      // The page keeps its markers in `markers`, one per position, in order.
      for (var i = 0; i < positions.length && i < markers.length; i++) describeOnHover(markers[i], positions[i]);
      return;
    }
    map.plugin(['AMap.MarkerClusterer'], function () {
      var list = [];
      for (var j = 0; j < positions.length; j++) list.push(markerAt(positions[j]));
      clusterer = new AMap.MarkerClusterer(map, list, {gridSize: GRID_PIXELS, zoomOnClick: true});
      map.setBounds(boundsOf(positions));
    });
  };
})();
