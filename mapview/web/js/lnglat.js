// Longitude and view maths shared by the page's layers.

// `x` wrapped into [min, max), or max itself when `keepMax` and x is max.
export function wrapNumber(x, min, max, keepMax) {
  const width = max - min;
  return x === max && keepMax ? x : ((x - min) % width + width) % width + min;
}

// The copy of longitude `lng` (any turn of the world) nearest longitude
// `centre`, so that a marker shows beside the view's centre after the map
// has been panned round the world.
export function nearestCopy(lng, centre) {
  return lng + 360 * Math.round((centre - lng) / 360);
}

// The view sent to the server for the map's bounds {west, south, east,
// north} (degrees, as the map gives them, west and east unwrapped), its zoom
// (rounded) and the markers' datum: six decimals each; west > east asks
// across the antimeridian, and a view a whole turn wide or more asks for
// the whole width. Latitudes are kept within ±90.
export function viewQuery(bounds, zoom, datum) {
  let west = bounds.west;
  let east = bounds.east;
  if (east - west >= 360) {
    west = -180;
    east = 180;
  } else {
    west = wrapNumber(west, -180, 180, true);
    east = wrapNumber(east, -180, 180, true);
  }
  return {
    datum,
    zoom: Math.round(zoom),
    west: west.toFixed(6),
    south: Math.max(bounds.south, -90).toFixed(6),
    east: east.toFixed(6),
    north: Math.min(bounds.north, 90).toFixed(6),
  };
}

// Whether two views (as viewQuery gives them) ask for the same cells.
export function sameView(a, b) {
  return a.zoom === b.zoom && a.west === b.west && a.south === b.south && a.east === b.east && a.north === b.north;
}
