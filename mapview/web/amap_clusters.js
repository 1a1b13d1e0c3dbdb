// Runs in the AMap page once its document is ready. Up to 500 points the
// page draws one marker per point, as it always has; above that its
// drawpoint() hands the markers to the provider's MarkerClusterer plugin,
// which shows groups with their counts. A click on a group zooms in; a click
// on a single marker posts its position as the page's own markers do.
(function () {
  'use strict';
  if (window.__tavimoClusters || typeof drawpoint !== 'function' || typeof AMap === 'undefined') return;
  window.__tavimoClusters = true;

  var MOST_PLAIN_MARKERS = 500;
  var GRID_PIXELS = 60;
  var drawEach = drawpoint;
  var clusterer = null;

  function markerAt(position) {
    var marker = new AMap.Marker({
      position: position,
      icon: './poi-marker-default.png',
      offset: new AMap.Pixel(-13, -30)
    });
    AMap.event.addListener(marker, 'click', function (e) {
      postdata(e.target.De.position);
    });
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
      return;
    }
    map.plugin(['AMap.MarkerClusterer'], function () {
      var list = [];
      for (var i = 0; i < positions.length; i++) list.push(markerAt(positions[i]));
      clusterer = new AMap.MarkerClusterer(map, list, {gridSize: GRID_PIXELS, zoomOnClick: true});
      map.setBounds(boundsOf(positions));
    });
  };
})();
