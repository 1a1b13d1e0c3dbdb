import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {colourOf, kTrackColours, middleOf, screenPath, trackDays} from '../js/track.js';

const p = (x, y) => ({x, y});

describe('the arrow halfway along a day', () => {
  test('sits at the middle of the line by length, pointing the way it goes there', () => {
    const cases = [
      ['one segment east', [p(0, 0), p(10, 0)], {at: p(5, 0), angle: 0}],
      ['down the screen', [p(0, 0), p(0, 8)], {at: p(0, 4), angle: Math.PI / 2}],
      ['west', [p(4, 2), p(0, 2)], {at: p(2, 2), angle: Math.PI}],
      // 10 east then 30 south: the middle is 10 along the second leg.
      ['a long second leg', [p(0, 0), p(10, 0), p(10, 30)], {at: p(10, 10), angle: Math.PI / 2}],
      // A pause (two points at one spot) counts nothing.
      ['a pause on the way', [p(0, 0), p(6, 0), p(6, 0), p(6, 6)], {at: p(6, 0), angle: 0}],
      ['starting with a pause', [p(1, 1), p(1, 1), p(1, 5)], {at: p(1, 3), angle: Math.PI / 2}],
    ];
    for (const [what, points, middle] of cases) {
      const found = middleOf(points);
      assert.ok(found !== null, what);
      assert.ok(Math.abs(found.at.x - middle.at.x) < 1e-9 && Math.abs(found.at.y - middle.at.y) < 1e-9,
                what + ': at ' + JSON.stringify(found.at));
      assert.ok(Math.abs(found.angle - middle.angle) < 1e-9, what + ': angle ' + found.angle);
    }
  });

  test('a day that stays on one spot has none', () => {
    for (const points of [[p(3, 3)], [p(3, 3), p(3, 3), p(3, 3)], []]) assert.equal(middleOf(points), null);
  });
});

describe('a track answer', () => {
  test('gives each day its colour in turn, counts what is drawn, and skips days without points', () => {
    const project = (lng, lat) => p(lng, -lat);
    const days = [
      {day: '2026-05-01', points: [[116.4, 39.9], [121.5, 31.2]]},
      {day: '2026-05-02', points: [[121.5, 31.2]]},
      {day: '2026-05-03', points: []},
      {day: '2026-05-04', points: [[-74, 40.7], [-74, 40.7]]},
      {day: '2026-05-05', points: [[1, 1], [2, 2], [3, 1]]},
    ];
    const {days: drawn, drawn: summary} = trackDays(days, project);
    assert.deepEqual(summary, {days: 5, lines: 2, points: 8, arrows: 2, colours: kTrackColours.slice(0, 5)});
    assert.deepEqual(drawn.map((day) => day.colour), [kTrackColours[0], kTrackColours[1], kTrackColours[3], kTrackColours[4]]);
    assert.deepEqual(drawn.map((day) => day.middle === null), [false, true, true, false]);
    assert.deepEqual(drawn[0].points, [p(116.4, -39.9), p(121.5, -31.2)]);
  });

  test('colours come round again after the last', () => {
    assert.equal(colourOf(0), kTrackColours[0]);
    assert.equal(colourOf(kTrackColours.length), kTrackColours[0]);
    assert.equal(colourOf(kTrackColours.length * 2 + 3), kTrackColours[3]);
    assert.equal(new Set(kTrackColours).size, kTrackColours.length, 'no colour twice');
  });
});

describe('a line on the screen', () => {
  test('is scaled and shifted, and drops points within a pixel of the last kept but never the last', () => {
    const points = [p(0, 0), p(0.05, 0), p(0.09, 0.05), p(0.4, 0), p(0.45, 0.05), p(0.46, 0.05)];
    // Ten times as large, less (1, 2): the second and third fall within a
    // pixel of the first, the fifth within one of the fourth.
    assert.deepEqual(screenPath(points, 10, p(1, 2)).map(({x, y}) => [Math.round(x * 100) / 100, Math.round(y * 100) / 100]),
                     [[-1, -2], [3, -2], [3.6, -1.5]]);
    assert.deepEqual(screenPath([p(5, 5), p(5.01, 5)], 1, p(0, 0)), [p(5, 5), p(5.01, 5)], 'two points stay two');
    assert.deepEqual(screenPath([p(5, 5)], 2, p(0, 0)), [p(10, 10)]);
  });

  test('a pixel either way is enough to keep a point', () => {
    const path = screenPath([p(0, 0), p(1, 0), p(1, 1), p(1.5, 1.5), p(9, 9)], 1, p(0, 0));
    assert.deepEqual(path, [p(0, 0), p(1, 0), p(1, 1), p(9, 9)]);
  });
});
