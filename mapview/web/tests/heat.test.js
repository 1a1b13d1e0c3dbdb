import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {colourise, heatPalette, heatSpots, kHeatStops} from '../js/heat.js';

describe('the heat layer', () => {
  test('puts each square\'s spot at its centre on the screen, weighted by the logarithm of its count', () => {
    const answer = {zoom: 3, cellPixels: 8, cells: [10, 20, 1, 11, 20, 1000, 12, 21, 31]};
    const spots = heatSpots(answer, 3, {x: 40, y: 100}, 100);
    assert.deepEqual(spots.map(({x, y}) => [x, y]), [[44, 64], [52, 64], [60, 72]]);
    assert.equal(spots[1].weight, 1, 'the busiest square');
    assert.ok(spots[0].weight > 0 && spots[0].weight < spots[2].weight && spots[2].weight < 1);
    assert.ok(Math.abs(spots[2].weight - (0.12 + 0.88 * Math.log1p(31) / Math.log1p(1000))) < 1e-12);
    // One photo alone is as strong as the busiest.
    assert.equal(heatSpots({zoom: 0, cellPixels: 8, cells: [1, 1, 1]}, 0, {x: 0, y: 0}, 0)[0].weight, 1);
    assert.deepEqual(heatSpots({zoom: 0, cellPixels: 8, cells: []}, 0, {x: 0, y: 0}, 0), []);
  });

  test('an answer for another zoom is scaled, and squares go on the world copy nearest the view', () => {
    // Asked at zoom 2, drawn at 3: each square twice as far apart.
    const scaled = heatSpots({zoom: 2, cellPixels: 8, cells: [4, 4, 2]}, 3, {x: 0, y: 0}, 80);
    assert.deepEqual([scaled[0].x, scaled[0].y], [72, 72]);
    // At zoom 0 the world is 256 pixels wide: a square at its west edge
    // seen from a view centred just east of 180° is drawn one world east.
    const wrapped = heatSpots({zoom: 0, cellPixels: 8, cells: [0, 10, 1, 31, 10, 1]}, 0, {x: 200, y: 0}, 260);
    assert.deepEqual(wrapped.map(({x}) => x), [256 + 4 - 200, 252 - 200]);
  });

  test('the colours run from the first stop to the last, blended between', () => {
    const palette = heatPalette();
    assert.equal(palette.length, 256);
    assert.deepEqual(palette[0], kHeatStops[0][1]);
    assert.deepEqual(palette[255], kHeatStops[kHeatStops.length - 1][1]);
    assert.deepEqual(heatPalette([[0, [0, 0, 0]], [1, [255, 100, 50]]])[51], [51, 20, 10]);
  });

  test('colouring leaves empty pixels clear and gives the others their strength\'s colour', () => {
    const palette = heatPalette([[0, [0, 0, 0]], [1, [255, 0, 0]]]);
    const pixels = new Uint8ClampedArray([9, 9, 9, 0, 0, 0, 0, 255, 0, 0, 0, 50]);
    colourise(pixels, palette, 0.5);
    assert.deepEqual([...pixels], [9, 9, 9, 0, 255, 0, 0, 128, 50, 0, 0, 40]);
  });
});
