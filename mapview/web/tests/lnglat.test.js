import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {nearestCopy, sameView, viewQuery, wrapNumber} from '../js/lnglat.js';

describe('longitudes', () => {
  test('wrap into one turn, keeping the east edge only when asked', () => {
    const cases = [
      [0, false, 0], [179.5, false, 179.5], [180, true, 180], [180, false, -180], [-180, true, -180],
      [190, true, -170], [540, true, -180], [-190, true, 170], [-540, true, -180], [725, true, 5],
    ];
    for (const [x, keepMax, wrapped] of cases) assert.equal(wrapNumber(x, -180, 180, keepMax), wrapped, `${x} ${keepMax}`);
  });

  test('a marker takes the copy of its longitude nearest the view, the eastern one at a tie', () => {
    const cases = [[116, 0, 116], [116, 300, 476], [116, -250, -244], [-170, 170, 190], [10, 190, 370], [-179, -540, -539]];
    for (const [lng, centre, copy] of cases) assert.equal(nearestCopy(lng, centre), copy, `${lng} near ${centre}`);
  });
});

describe('the view asked for', () => {
  test('is wrapped, clamped and written with six decimals', () => {
    const cases = [
      [{west: 100.1234567, south: 20, east: 130.5, north: 45}, 9.4,
       {west: '100.123457', south: '20.000000', east: '130.500000', north: '45.000000', zoom: 9}],
      // Across the antimeridian: west > east once wrapped.
      [{west: 170, south: -10, east: 200, north: 10}, 5,
       {west: '170.000000', south: '-10.000000', east: '-160.000000', north: '10.000000', zoom: 5}],
      // Panned a turn west: the same cells.
      [{west: -250, south: 0, east: -220, north: 5}, 6,
       {west: '110.000000', south: '0.000000', east: '140.000000', north: '5.000000', zoom: 6}],
      // A whole turn or more is the whole width; beyond the poles is the pole.
      [{west: -300, south: -97, east: 60, north: 91}, 1.5,
       {west: '-180.000000', south: '-90.000000', east: '180.000000', north: '90.000000', zoom: 2}],
      [{west: -180, south: -85, east: 180, north: 85}, 1,
       {west: '-180.000000', south: '-85.000000', east: '180.000000', north: '85.000000', zoom: 1}],
    ];
    for (const [bounds, zoom, view] of cases) {
      assert.deepEqual(viewQuery(bounds, zoom, 'gcj02'), Object.assign({datum: 'gcj02'}, view), JSON.stringify(bounds));
    }
  });

  test('views are the same when their cells are', () => {
    const a = viewQuery({west: 100, south: 20, east: 130, north: 45}, 9, 'wgs84');
    assert.equal(sameView(a, viewQuery({west: -260, south: 20, east: -230, north: 45}, 9, 'wgs84')), true);
    assert.equal(sameView(a, viewQuery({west: 100, south: 20, east: 130, north: 45}, 10, 'wgs84')), false);
    assert.equal(sameView(a, viewQuery({west: 100, south: 20.0000004, east: 130, north: 45}, 9, 'wgs84')), true);
    assert.equal(sameView(a, viewQuery({west: 100, south: 20.00001, east: 130, north: 45}, 9, 'wgs84')), false);
  });
});
