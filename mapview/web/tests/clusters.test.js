import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {decodeClusters, expandedView, listsAtOnce, markerLook, tipLines} from '../js/clusters.js';
import {kDeepestZoom} from '../js/state.js';

const kBeijing = {lng: 116.3975, lat: 39.9087, count: 3, x: 3, y: 1, id: 12, oneSpot: true};

describe('cluster answers', () => {
  test('named fields are read as they are', () => {
    const read = decodeClusters([kBeijing, {lng: -74.0445, lat: 40.6892, count: 1, x: 0, y: 0, id: 0, oneSpot: false}]);
    assert.deepEqual(read, [kBeijing, {lng: -74.0445, lat: 40.6892, count: 1, x: 0, y: 0, id: 0, oneSpot: false}]);
    assert.deepEqual(decodeClusters([]), []);
    assert.deepEqual(decodeClusters([Object.assign({more: 'ignored'}, kBeijing)]), [kBeijing], 'unknown fields dropped');
  });

  test('an answer that is not a list of such objects is refused, naming the entry', () => {
    const bad = [
      ['positional arrays', [[116.3975, 39.9087, 3, 3, 1, 12, 1]], /clusters\[0\]: not an object/],
      ['no list', {clusters: []}, /not a list/],
      ['null', [kBeijing, null], /clusters\[1\]: not an object/],
      ['a missing field', [{lng: 1, lat: 2, count: 1, x: 0, y: 0, oneSpot: false}], /clusters\[0\]/],
      ['a one-spot flag as a number', [Object.assign({}, kBeijing, {oneSpot: 1})], /clusters\[0\]/],
      ['a position as text', [Object.assign({}, kBeijing, {lng: '116.3975'})], /clusters\[0\]/],
      ['a position that is no number', [Object.assign({}, kBeijing, {lat: NaN})], /clusters\[0\]/],
      ['a count with a fraction', [Object.assign({}, kBeijing, {count: 1.5})], /clusters\[0\]/],
      ['a negative cell', [Object.assign({}, kBeijing, {x: -1})], /clusters\[0\]/],
      ['a negative id', [Object.assign({}, kBeijing, {id: -3})], /clusters\[0\]/],
    ];
    for (const [what, list, message] of bad) assert.throws(() => decodeClusters(list), {name: 'TypeError', message}, what);
  });
});

describe('markers and clicks', () => {
  test('a marker grows with its count and says what it holds', () => {
    const cases = [
      [1, false, {className: 'photo-cluster single', html: '', diameter: 26}],
      [1, true, {className: 'photo-cluster single', html: '', diameter: 26}],
      [3, true, {className: 'photo-cluster one-spot', html: '3', diameter: 29}],
      [10, false, {className: 'photo-cluster', html: '10', diameter: 33}],
      [1000000, false, {className: 'photo-cluster', html: '1000000', diameter: 68}],
      [0, false, {className: 'photo-cluster', html: '', diameter: 26}],
    ];
    for (const [count, oneSpot, look] of cases) assert.deepEqual(markerLook(count, oneSpot), look, `${count} ${oneSpot}`);
  });

  test('one photo, or photos on one spot, are listed at once; other groups are expanded', () => {
    assert.equal(listsAtOnce({count: 1, oneSpot: true}), true);
    assert.equal(listsAtOnce({count: 1, oneSpot: false}), true);
    assert.equal(listsAtOnce({count: 3, oneSpot: true}), true);
    assert.equal(listsAtOnce({count: 3, oneSpot: false}), false);
  });

  test('an expansion zooms at least one deeper, at most to the deepest, onto the middle of its photos', () => {
    const bounds = [116, 39, 122, 41];
    const cases = [
      [{zoom: 9, bounds}, 4, {centre: [40, 119], zoom: 9}],
      [{zoom: 3, bounds}, 4, {centre: [40, 119], zoom: 5}],
      [{zoom: 30, bounds}, 4, {centre: [40, 119], zoom: kDeepestZoom}],
      [{zoom: 19, bounds}, 19, {centre: [40, 119], zoom: kDeepestZoom}],
      [{zoom: null, bounds}, 4, null],
      [{zoom: 9, bounds: null}, 4, null],
    ];
    for (const [expansion, zoom, view] of cases) assert.deepEqual(expandedView(expansion, zoom), view, JSON.stringify(expansion));
  });

  test('a tooltip gives the date, then the place, each only when known', () => {
    const cases = [
      [{name: 'a.jpg', taken: '2026-05-01 10:00:00', place: 'Beijing, CN'},
       [['taken', '2026-05-01 10:00:00'], ['place', 'Beijing, CN']]],
      [{name: 'a.jpg', taken: '', place: 'Beijing, CN'}, [['place', 'Beijing, CN']]],
      [{name: 'a.jpg', taken: '2026-05-01 10:00:00'}, [['taken', '2026-05-01 10:00:00']]],
      [{name: 'a.jpg', taken: null, place: ''}, []],
    ];
    for (const [photo, lines] of cases) assert.deepEqual(tipLines(photo), lines);
  });

  test('a tooltip says, on a line of its own, when the position came from XMP', () => {
    const place = ['place', 'Beijing, CN'];
    const cases = [
      [{name: 'a.jpg', place: 'Beijing, CN', source: 'sidecar'}, [place, ['source', '位置来自 XMP 附属文件']]],
      [{name: 'a.jpg', place: 'Beijing, CN', source: 'xmp'}, [place, ['source', '位置来自照片内的 XMP']]],
      [{name: 'a.jpg', place: 'Beijing, CN'}, [place]],
      [{name: 'a.jpg', place: 'Beijing, CN', source: 'exif'}, [place]],
      [{name: 'a.jpg', place: 'Beijing, CN', source: 'toString'}, [place]],
    ];
    for (const [photo, lines] of cases) assert.deepEqual(tipLines(photo), lines, JSON.stringify(photo));
  });
});
