import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {
  decodeTracks, gapText, gpsColourOf, kGpsColours, lengthText, lineNear, mercatorPoint, metresPerPixel,
  tooltipLines,
  trackLines, trackSpans,
} from '../js/tracks.js';
import {kTrackColours} from '../js/track.js';

const kTrack = {
  id: 7, name: '周六徒步', start: 1746086400, end: 1746100800, start_text: '2025-05-01 16:00',
  end_text: '2025-05-01 20:00', length_m: 12345, points: 2880, bounds: [116.1, 39.8, 116.5, 40.1],
};

describe('GPS track texts', () => {
  test('a length is said in metres under a kilometre, else in kilometres to a tenth', () => {
    const cases = [
      [0, '0 米'],
      [850, '850 米'],
      [850.4, '850 米'],
      [999.4, '999 米'],
      [999.6, '1.0 公里', 'what rounds to a kilometre is said so'],
      [1000, '1.0 公里'],
      [12345, '12.3 公里'],
      [12350.1, '12.4 公里'],
      [1234567, '1234.6 公里'],
      [-5, '0 米'],
      [Number.NaN, '0 米'],
    ];
    for (const [metres, text, why] of cases) assert.equal(lengthText(metres), text, why || String(metres));
  });

  test('a gap is said in seconds, minutes and seconds, or hours and minutes', () => {
    const cases = [
      [0, '距最近轨迹点 0 秒'],
      [12, '距最近轨迹点 12 秒'],
      [12.4, '距最近轨迹点 12 秒'],
      [59.4, '距最近轨迹点 59 秒'],
      [59.6, '距最近轨迹点 1 分 0 秒', 'rounded before it is worded'],
      [185, '距最近轨迹点 3 分 5 秒'],
      [3599, '距最近轨迹点 59 分 59 秒'],
      [3600, '距最近轨迹点 1 小时 0 分'],
      [7440, '距最近轨迹点 2 小时 4 分'],
      [7499, '距最近轨迹点 2 小时 4 分', 'the seconds under an hour\'s count are left out'],
      [-30, '距最近轨迹点 30 秒', 'before the track or after it alike'],
      [null, ''],
      [undefined, ''],
      [Number.NaN, ''],
      ['12', ''],
    ];
    for (const [seconds, text, why] of cases) assert.equal(gapText(seconds), text, why || String(seconds));
  });

  test('a tooltip names the track, its times and its length', () => {
    const [read] = decodeTracks({version: 1, tracks: [kTrack]}).tracks;
    assert.deepEqual(tooltipLines(read), ['周六徒步', '2025-05-01 16:00 – 2025-05-01 20:00', '12.3 公里']);
    const untimed = Object.assign({}, read, {startText: '', endText: '', length: 850});
    assert.deepEqual(tooltipLines(untimed), ['周六徒步', '没有时间', '850 米']);
  });
});

describe('GPS track colours', () => {
  test('each file keeps its colour, and none is the photos\' or the day track\'s', () => {
    assert.equal(gpsColourOf(7), gpsColourOf(7 + kGpsColours.length));
    assert.equal(new Set(kGpsColours).size, kGpsColours.length);
    for (let id = 0; id + 1 < kGpsColours.length; ++id) assert.notEqual(gpsColourOf(id), gpsColourOf(id + 1));
    const taken = new Set([...kTrackColours, '#d64541', '#2b6cb0'].map((colour) => colour.toLowerCase()));
    for (const colour of kGpsColours) assert.equal(taken.has(colour.toLowerCase()), false, colour);
  });
});

describe('GPS track answers', () => {
  test('the tracks are read with their times, on the local clock when given', () => {
    const local = Object.assign({}, kTrack, {id: 2, start_local: 1746115200, end_local: 1746129600});
    const untimed = Object.assign({}, kTrack, {id: 3, start: null, end: null, start_text: '', end_text: ''});
    const read = decodeTracks({version: 4, tracks: [kTrack, local, untimed]});
    assert.equal(read.version, 4);
    assert.deepEqual(read.tracks[0], {
      id: 7, name: '周六徒步', start: 1746086400, end: 1746100800, startLocal: null, endLocal: null,
      startText: '2025-05-01 16:00', endText: '2025-05-01 20:00', length: 12345, points: 2880,
      bounds: [116.1, 39.8, 116.5, 40.1],
    });
    // The timeline puts a track where the photos' local dates are; one without times not at all.
    assert.deepEqual(trackSpans(read.tracks), [
      {id: 7, from: 1746086400, to: 1746100800, colour: gpsColourOf(7), name: '周六徒步'},
      {id: 2, from: 1746115200, to: 1746129600, colour: gpsColourOf(2), name: '周六徒步'},
    ]);
  });

  test('an answer the page cannot read is refused', () => {
    const bad = [
      null,
      {tracks: []},
      {version: 1, tracks: [Object.assign({}, kTrack, {id: -1})]},
      {version: 1, tracks: [Object.assign({}, kTrack, {start: '2025'})]},
      {version: 1, tracks: [Object.assign({}, kTrack, {bounds: [1, 2, 3]})]},
      {version: 1, tracks: [Object.assign({}, kTrack, {length_m: null})]},
    ];
    for (const answer of bad) assert.throws(() => decodeTracks(answer), TypeError, JSON.stringify(answer));
  });

  test('lines are projected and coloured by their file; a line of one point draws nothing', () => {
    const project = (lng, lat) => ({x: lng * 2, y: -lat});
    const drawn = trackLines({
      version: 3,
      lines: [{id: 1, lines: [[[1, 2], [3, 4], [5, 6]], [[9, 9]]]}, {id: 8, lines: [[[0, 0], [1, 1]]]}],
      waypoints: [{id: 1, name: '山顶', lng: 3, lat: 4}, {id: 8, lng: 0, lat: 0}, {id: 'x', lng: 0, lat: 0}],
    }, project);
    assert.equal(drawn.version, 3);
    assert.equal(drawn.points, 6, 'every point the answer held');
    assert.deepEqual(drawn.lines, [
      {id: 1, colour: gpsColourOf(1), points: [{x: 2, y: -2}, {x: 6, y: -4}, {x: 10, y: -6}]},
      {id: 8, colour: gpsColourOf(8), points: [{x: 0, y: -0}, {x: 2, y: -1}]},
    ]);
    assert.deepEqual(drawn.waypoints, [
      {id: 1, name: '山顶', colour: gpsColourOf(1), lng: 3, lat: 4},
      {id: 8, name: '', colour: gpsColourOf(8), lng: 0, lat: 0},
    ]);
    assert.throws(() => trackLines({lines: [{id: 1, lines: [[[1, 'x']]]}]}, project), TypeError);
    assert.throws(() => trackLines({lines: [{lines: []}]}, project), TypeError);
    assert.throws(() => trackLines(null, project), TypeError);
  });
});

describe('GPS tracks on the screen', () => {
  test('the line under the pointer is the nearest within reach', () => {
    // At zoom 0 units; drawn four times as large, the view's top left at (0, 0).
    const lines = [
      {id: 1, points: [{x: 10, y: 10}, {x: 20, y: 10}, {x: 20, y: 20}]},
      {id: 2, points: [{x: 10, y: 12}, {x: 20, y: 12}]},
    ];
    const origin = {x: 0, y: 0};
    const cases = [
      [{x: 60, y: 40}, 1, 'on the first segment'],
      [{x: 60, y: 43}, 1, 'nearer the first line'],
      [{x: 60, y: 47}, 2, 'nearer the second'],
      [{x: 84, y: 60}, 1, 'beside the second segment'],
      [{x: 90, y: 60}, null, 'beyond six pixels'],
      [{x: 34, y: 40}, 1, 'past a line\'s end, within reach'],
      [{x: 30, y: 40}, null],
    ];
    for (const [p, id, why] of cases) assert.equal(lineNear(lines, p, 4, origin, 6), id, why);
    assert.equal(lineNear(lines, {x: 60 - 100, y: 47 - 50}, 4, {x: 100, y: 50}, 6), 2, 'the view moved');
  });

  test('a pixel covers the ground a web map gives it', () => {
    assert.ok(Math.abs(metresPerPixel(0, 0) - 156543.03) < 0.01);
    assert.ok(Math.abs(metresPerPixel(0, 10) - 152.874) < 0.001);
    assert.ok(Math.abs(metresPerPixel(60, 10) - 76.437) < 0.001, 'half at 60°');
  });
});

describe('the quick projection', () => {
  test('puts positions where Web Mercator does at zoom 0', () => {
    const cases = [
      [0, 0, 128, 128],
      [-180, 0, 0, 128],
      [180, 0, 256, 128],
      [0, 85.0511287798, 128, 0],
      [0, -85.0511287798, 128, 256],
      [0, 89.9, 128, 0, 'held at the edge'],
    ];
    for (const [lng, lat, x, y, why] of cases) {
      const p = mercatorPoint(lng, lat);
      assert.ok(Math.abs(p.x - x) < 1e-6 && Math.abs(p.y - y) < 1e-6, why || JSON.stringify([lng, lat, p]));
    }
    // Beijing, against the spherical Mercator formula in metres.
    const metres = 6378137 * Math.log(Math.tan(Math.PI / 4 + 39.9 * Math.PI / 360));
    assert.ok(Math.abs(mercatorPoint(116.4, 39.9).y - (128 - metres * 128 / (Math.PI * 6378137))) < 1e-9);
  });
});
