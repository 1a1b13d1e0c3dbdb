// City names on a canvas of their own over the offline layer, biggest
// cities first, each only where it does not overlap a name already placed.

import {fitCanvas, viewCanvasLayer} from './canvas.js';
import {nearestCopy} from './lnglat.js';
import {currentLanguage} from './strings.js';

export const kMostLabels = 300;
const kFont = '12px "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif';

// The smallest population named at `zoom`; crowded labels are dropped anyway.
export function leastPopulation(zoom) {
  const steps = [[2, 3e6], [3, 1e6], [4, 5e5], [5, 2e5], [6, 1e5], [7, 5e4]];
  for (const [upTo, least] of steps) {
    if (zoom <= upTo) return least;
  }
  return 0;
}

// `places` as data/places.json holds them ([name, lng, lat, population],
// and the Chinese name fifth where GeoNames has one) named in `language`:
// [name, lng, lat, population], the Chinese name for 'zh' where there is one.
export function namedIn(places, language) {
  return places.map(([name, lng, lat, population, chinese]) =>
    [language === 'zh' && chinese ? chinese : name, lng, lat, population]);
}

// `places` ([name, lng, lat, population]) biggest first, as a new list.
export function byPopulation(places) {
  return places.slice().sort((a, b) => b[3] - a[3]);
}

// Whether two boxes {left, right, top, bottom} share any area.
export function overlaps(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The labels of `places` (biggest first, see byPopulation) to draw in a view
// of `size` {x, y} pixels: places of at least `least` people, at most `most`
// of them, each at the copy of its longitude nearest `centre`, where
// `position(lat, lng)` puts it in the view ({x, y}), inside the view and
// with its dot and name (`measure(name)` pixels wide) clear of every label
// placed before it. Gives [{name, x, y}] in the order to draw.
export function layOutLabels(places, {least, centre, size, position, measure, most = kMostLabels}) {
  const placed = [];
  const taken = [];
  for (const [name, lng, lat, population] of places) {
    if (population < least || taken.length >= most) break;
    const at = position(lat, nearestCopy(lng, centre));
    if (at.x < 0 || at.y < 0 || at.x > size.x || at.y > size.y) continue;
    const box = {left: at.x - 3, right: at.x + 6 + measure(name), top: at.y - 8, bottom: at.y + 8};
    if (taken.some((other) => overlaps(box, other))) continue;
    taken.push(box);
    placed.push({name, x: at.x, y: at.y});
  }
  return placed;
}

// A layer of the library `L` naming `places` (as data/places.json holds
// them, see namedIn) in the page's language; its `labelCount` is how many
// names it drew last.
export function createPlaceLabels(L, places) {
  const PlaceLabels = viewCanvasLayer(L, {
    options: {pane: 'labels', className: 'place-labels'},
    initialize(list) {
      this._places = byPopulation(namedIn(list, currentLanguage()));
      this.labelCount = 0;
    },
    _draw() {
      const target = this._map;
      const context = fitCanvas(L, this._canvas, target, 0, window.devicePixelRatio || 1);
      context.font = kFont;
      context.textBaseline = 'middle';
      context.lineJoin = 'round';
      const labels = layOutLabels(this._places, {
        least: leastPopulation(target.getZoom()),
        centre: target.getCenter().lng,
        size: target.getSize(),
        position: (lat, lng) => target.latLngToContainerPoint([lat, lng]),
        measure: (name) => context.measureText(name).width,
      });
      for (const {name, x, y} of labels) {
        context.fillStyle = '#555';
        context.beginPath();
        context.arc(x, y, 2, 0, 2 * Math.PI);
        context.fill();
        context.strokeStyle = 'rgba(255, 255, 255, 0.9)';
        context.lineWidth = 3;
        context.strokeText(name, x + 5, y);
        context.fillStyle = '#333';
        context.fillText(name, x + 5, y);
      }
      this.labelCount = labels.length;
    },
  });
  return new PlaceLabels(places);
}
