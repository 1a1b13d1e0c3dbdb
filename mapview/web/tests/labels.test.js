import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {byPopulation, kMostLabels, layOutLabels, leastPopulation, namedIn, overlaps} from '../js/labels.js';

// A flat view for the tests: a degree is ten pixels, (0, 0) at 0°E 0°N,
// north up; every name is 8 pixels a letter.
const kSize = {x: 800, y: 600};
const position = (lat, lng) => ({x: lng * 10, y: 300 - lat * 10});
const measure = (name) => 8 * name.length;
const layOut = (places, settings = {}) =>
  layOutLabels(places, Object.assign({least: 0, centre: 40, size: kSize, position, measure}, settings));

describe('place names', () => {
  test('fewer places are named at wider zooms', () => {
    const cases = [[1, 3e6], [2, 3e6], [3, 1e6], [4, 5e5], [5, 2e5], [6, 1e5], [7, 5e4], [8, 0], [19, 0]];
    for (const [zoom, least] of cases) assert.equal(leastPopulation(zoom), least, 'zoom ' + zoom);
  });

  test('places are taken biggest first, the list left as it was', () => {
    const places = [['B', 0, 0, 10], ['A', 0, 0, 30], ['C', 0, 0, 20]];
    assert.deepEqual(byPopulation(places).map(([name]) => name), ['A', 'C', 'B']);
    assert.deepEqual(places.map(([name]) => name), ['B', 'A', 'C']);
  });

  test('a place is named in Chinese where GeoNames has the name, else by its own', () => {
    const places = [['Beijing', 116.4, 39.9, 11716620, '北京'], ['Lima', -77, -12, 7737002]];
    assert.deepEqual(namedIn(places, 'zh'), [['北京', 116.4, 39.9, 11716620], ['Lima', -77, -12, 7737002]]);
    assert.deepEqual(namedIn(places, 'en'), [['Beijing', 116.4, 39.9, 11716620], ['Lima', -77, -12, 7737002]]);
  });

  test('boxes overlap only when they share area', () => {
    const a = {left: 0, right: 10, top: 0, bottom: 10};
    const cases = [
      [{left: 5, right: 15, top: 5, bottom: 15}, true],
      [{left: 2, right: 3, top: 2, bottom: 3}, true],
      [{left: 10, right: 20, top: 0, bottom: 10}, false],
      [{left: 0, right: 10, top: 10, bottom: 20}, false],
      [{left: -5, right: -1, top: 0, bottom: 10}, false],
    ];
    for (const [b, shared] of cases) {
      assert.equal(overlaps(a, b), shared, JSON.stringify(b));
      assert.equal(overlaps(b, a), shared, 'either way round');
    }
  });

  test('a name is dropped where it would cover a bigger place, kept where it is clear', () => {
    const places = [
      ['Big', 10, 10, 900],        // at (100, 200), its box 97..130 wide, 192..208 high
      ['Beside', 12, 10, 800],     // at (120, 200): on top of Big's name
      ['Above', 10, 12, 700],      // at (100, 180): 16 pixels up, clear
      ['Under', 11, 9.5, 600],     // at (110, 205): on Big's name
      ['Far', 60, -20, 500],       // at (600, 500)
    ];
    assert.deepEqual(layOut(places), [{name: 'Big', x: 100, y: 200}, {name: 'Above', x: 100, y: 180},
                                      {name: 'Far', x: 600, y: 500}]);
  });

  test('places outside the view or too small are left out, and no more than the most', () => {
    const places = [['North', 10, 40, 900], ['West', -1, 0, 800], ['Edge', 80, -30, 700], ['Small', 30, 0, 10]];
    assert.deepEqual(layOut(places, {least: 100}).map(({name}) => name), ['Edge']);
    assert.deepEqual(layOut(places).map(({name}) => name), ['Edge', 'Small']);
    // Far apart on a grid, none overlapping: only the most are named, biggest first.
    const grid = [];
    for (let i = 0; i < 400; ++i) grid.push(['P' + i, (i % 20) * 6, -(Math.floor(i / 20) * 2.5), 1000 - i]);
    const placed = layOut(grid, {size: {x: 100000, y: 100000}});
    assert.equal(placed.length, kMostLabels);
    assert.equal(placed[kMostLabels - 1].name, 'P' + (kMostLabels - 1));
  });

  test('a place is named at the copy of its longitude nearest the view', () => {
    // 178°E is drawn as 182°W beside a view round 170°W.
    const places = [['Fiji', 178, 0, 900]];
    assert.deepEqual(layOut(places, {centre: -170, position: (lat, lng) => ({x: (lng + 200) * 10, y: 300})}),
                     [{name: 'Fiji', x: 180, y: 300}]);
  });
});
