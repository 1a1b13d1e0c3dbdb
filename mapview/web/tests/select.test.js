import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {boxBounds, selectedText} from '../js/select.js';

describe('boxBounds', () => {
  const cases = [
    ['drawn either way', {lat: 40, lng: 117}, {lat: 39, lng: 116}, {west: 116, south: 39, east: 117, north: 40}],
    ['on a copy of the world east of it', {lat: 1, lng: 190}, {lat: -1, lng: 200}, {west: -170, south: -1, east: -160, north: 1}],
    ['across 180°', {lat: -20, lng: 170}, {lat: -10, lng: 190}, {west: 170, south: -20, east: -170, north: -10}],
    ['wider than the world', {lat: 10, lng: -300}, {lat: 20, lng: 100}, {west: -180, south: 10, east: 180, north: 20}],
    ['beyond the poles', {lat: 95, lng: 0}, {lat: -100, lng: 1}, {west: 0, south: -90, east: 1, north: 90}],
    ['ending on 180°', {lat: 0, lng: 170}, {lat: 1, lng: 180}, {west: 170, south: 0, east: 180, north: 1}],
  ];
  for (const [name, a, b, expected] of cases) {
    test(name, () => assert.deepEqual(boxBounds(a, b), expected));
  }
});

test('selectedText counts the photos', () => {
  assert.equal(selectedText(3), '已选择 3 张照片');
  assert.equal(selectedText(0), '已选择 0 张照片');
});
