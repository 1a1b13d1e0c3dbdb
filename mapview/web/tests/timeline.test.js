import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {
  axisOf, barsOf, changesSpan, draggedSpan, hasDates, labelOf, pickSpan, spanBars, steppedSpan, timeAt, xOf,
} from '../js/timeline.js';

const kDay = 86400;
const kMay1 = Date.parse('2026-05-01T00:00:00Z') / 1000;
const day = (n) => kMay1 + (n - 1) * kDay;  // the first second of 2026-05-n
// Photos on 1, 2 and 4 May, two undated; the axis runs from 1 May to 5 May.
const kAnswer = {generation: 7, unit: 'day', undated: 2, buckets: [[day(1), 4], [day(2), 2], [day(4), 1]]};
const kWhole = {from: day(1), to: day(5), unit: 'day'};
const kChart = {left: 12, width: 400};

describe('the histogram', () => {
  test('the axis runs from the first bar to the end of the last one', () => {
    assert.deepEqual(axisOf(kAnswer), kWhole);
    assert.deepEqual(axisOf({unit: 'month', buckets: [[Date.parse('2025-12-01T00:00:00Z') / 1000, 1]]}),
                     {from: Date.parse('2025-12-01T00:00:00Z') / 1000, to: Date.parse('2026-01-01T00:00:00Z') / 1000,
                      unit: 'month'});
    assert.equal(hasDates(kAnswer), true);
    assert.equal(hasDates({unit: 'day', undated: 3, buckets: []}), false);
    assert.equal(hasDates(null), false);
  });

  test('times map onto the chart and back, held at its ends', () => {
    const cases = [[day(1), 12], [day(3), 212], [day(5), 412], [day(1) - 5 * kDay, 12], [day(9), 412]];
    for (const [t, x] of cases) assert.equal(xOf(t, kWhole, kChart), x, 'x of ' + t);
    assert.equal(timeAt(112, kWhole, kChart), day(2));
    assert.equal(timeAt(0, kWhole, kChart), day(1));
    assert.equal(timeAt(5000, kWhole, kChart), day(5));
    for (const t of [day(1), day(2) + 3600, day(4) + 7 * 3600]) {
      assert.ok(Math.abs(timeAt(xOf(t, kWhole, kChart), kWhole, kChart) - t) < 1e-6, 'round trip ' + t);
    }
  });

  test('bars stand where their unit is, the busiest one as tall as there is room', () => {
    const bars = barsOf(kAnswer, {from: day(2), to: day(3)}, kChart, 58, 52);
    assert.deepEqual(bars.map((bar) => [bar.left, bar.width, bar.height, bar.top, bar.inSpan]), [
      [12, 99, 52, 6, false],   // 4 photos: the whole room; a pixel left between neighbours
      [112, 99, 26, 32, true],  // 2 photos: half, in the span
      [312, 99, 13, 45, false], // 1 photo: a quarter, after the day without photos
    ]);
  });

  test('thin bars keep a pixel wide and two tall, and a span marks the bars it touches', () => {
    const buckets = [[day(1), 1000]];
    for (let i = 1; i < 300; ++i) buckets.push([day(1) + i * kDay, 1]);
    const bars = barsOf({unit: 'day', undated: 0, buckets}, {from: day(10) + 3600, to: day(12)}, kChart, 58, 52);
    assert.equal(bars.length, 300);
    assert.ok(bars.every((bar) => bar.width >= 1 && bar.height >= 2));
    assert.equal(bars[1].height, 2, 'one photo among a thousand still shows');
    assert.ok(Math.abs(bars[1].width - 400 / 300) < 1e-9, 'no gap where there is no room for one');
    assert.deepEqual(bars.flatMap((bar, i) => (bar.inSpan ? [i] : [])), [9, 10]);
  });
});

describe('the GPS tracks\' spans', () => {
  test('the axis widens by whole units to hold every track, and holds tracks alone in days', () => {
    const cases = [
      [kAnswer, [], kWhole],
      [kAnswer, [{from: day(2) + 3600, to: day(3)}], kWhole, 'a track within the photos\' days'],
      [kAnswer, [{from: day(6) + 3600, to: day(7) + 60}], {from: day(1), to: day(8), unit: 'day'}, 'after them'],
      [kAnswer, [{from: day(1) - 3600, to: day(1) + 60}], {from: day(0), to: day(5), unit: 'day'}, 'before them'],
      [null, [{from: day(3) + 3600, to: day(4) + 7200}], {from: day(3), to: day(5), unit: 'day'}, 'no photos'],
      [{unit: 'day', undated: 3, buckets: []}, [{from: day(3), to: day(3) + 60}, {from: day(9), to: day(9)}],
        {from: day(3), to: day(10), unit: 'day'}, 'only undated photos'],
      [{unit: 'month', buckets: [[Date.parse('2026-05-01T00:00:00Z') / 1000, 1]]}, [{from: day(40), to: day(41)}],
        {from: kMay1, to: Date.parse('2026-07-01T00:00:00Z') / 1000, unit: 'month'}, 'in the histogram\'s unit'],
    ];
    for (const [answer, spans, whole, why] of cases) assert.deepEqual(axisOf(answer, spans), whole, why || 'photos only');
  });

  test('each track\'s span is a bar in its colour, in rows, a short one still seen', () => {
    const spans = [
      {from: day(2), to: day(3), colour: '#a'},
      {from: day(3) + 60, to: day(3) + 120, colour: '#b'},
      {from: day(1), to: day(5), colour: '#c'},
      {from: day(4), to: day(5), colour: '#d'},
    ];
    assert.deepEqual(spanBars(spans, kWhole, kChart, 2), [
      {left: 112, top: 2, width: 100, height: 4, colour: '#a'},
      {left: 212 + 100 / 1440, top: 7, width: 3, height: 4, colour: '#b'},
      {left: 12, top: 12, width: 400, height: 4, colour: '#c'},
      {left: 312, top: 2, width: 100, height: 4, colour: '#d'},
    ]);
  });
});

describe('the label', () => {
  test('names the span and its photos, and the undated ones left out', () => {
    const cases = [
      [null, 7, {text: '2026-05-01 至 2026-05-04\n全部 7 张照片', title: ''}],
      [{from: day(2), to: day(3)}, 2, {text: '2026-05-02\n2 张照片', title: '另有 2 张照片没有拍摄日期，不在所选时段内'}],
      [{from: day(1), to: day(3)}, 6, {text: '2026-05-01 至 2026-05-02\n6 张照片',
                                     title: '另有 2 张照片没有拍摄日期，不在所选时段内'}],
    ];
    for (const [range, count, label] of cases) assert.deepEqual(labelOf(kAnswer, range, count), label);
    assert.deepEqual(labelOf(Object.assign({}, kAnswer, {undated: 0}), {from: day(2), to: day(3)}, 2),
                     {text: '2026-05-02\n2 张照片', title: ''});
  });

  test('says when no photo has a date', () => {
    for (const answer of [null, {unit: 'day', undated: 4, buckets: []}]) {
      assert.deepEqual(labelOf(answer, null, 0), {text: '没有带拍摄日期的照片', title: ''});
    }
  });
});

describe('choosing a span', () => {
  test('a pick covers whole units from one press to the other, either way, within the axis', () => {
    const cases = [
      [day(2) + 100, day(2) + 200, day(2), day(3)],
      [day(3) + 100, day(1) + 5, day(1), day(4)],
      [day(1) - kDay, day(9), day(1), day(5)],
      [day(5), day(5), day(4), day(5)],
    ];
    for (const [a, b, from, to] of cases) assert.deepEqual(pickSpan(a, b, kWhole), {from, to}, `${a}..${b}`);
  });

  test('a drag moves a handle, the span or the pick, never past the other handle or the axis', () => {
    const drag = (kind, moved = true) => ({kind, start: day(2) + 3 * 3600, from: day(2), to: day(4), moved});
    const cases = [
      ['from', day(1) + 13 * 3600, {from: day(2), to: day(4)}],      // nearer 2 May
      ['from', day(1) + 3600, {from: day(1), to: day(4)}],
      ['from', day(4) + 20 * 3600, {from: day(3), to: day(4)}],      // a day short of the other handle
      ['from', day(1) - 3 * kDay, {from: day(1), to: day(4)}],
      ['to', day(5) - 3600, {from: day(2), to: day(5)}],
      ['to', day(1), {from: day(2), to: day(3)}],
      ['span', day(3) + 3 * 3600, {from: day(3), to: day(5)}],       // a day on, two days long
      ['span', day(4) + 3 * 3600, {from: day(3), to: day(5)}],       // held at the axis' end
      ['span', day(1), {from: day(1), to: day(3)}],                  // and at its start
      ['pick', day(4) + 3600, {from: day(2), to: day(5)}],
    ];
    for (const [kind, t, span] of cases) assert.deepEqual(draggedSpan(drag(kind), t, kWhole), span, `${kind} to ${t}`);
    assert.equal(draggedSpan(drag('span', false), day(3), kWhole), null, 'a span not yet moved asks nothing');
  });

  test('keys step a handle by a unit, Home and End to the ends, never past the other one', () => {
    const span = {from: day(2), to: day(4)};
    const cases = [
      ['from', 'ArrowLeft', {from: day(1), to: day(4)}],
      ['from', 'ArrowDown', {from: day(1), to: day(4)}],
      ['from', 'ArrowRight', {from: day(3), to: day(4)}],
      ['from', 'End', {from: day(3), to: day(4)}],
      ['from', 'Home', {from: day(1), to: day(4)}],
      ['to', 'ArrowUp', {from: day(2), to: day(5)}],
      ['to', 'ArrowLeft', {from: day(2), to: day(3)}],
      ['to', 'Home', {from: day(2), to: day(3)}],
      ['to', 'End', {from: day(2), to: day(5)}],
    ];
    for (const [kind, key, wanted] of cases) assert.deepEqual(steppedSpan(kind, key, span, kWhole), wanted, kind + ' ' + key);
    assert.equal(steppedSpan('from', 'a', span, kWhole), null);
    assert.deepEqual(steppedSpan('from', 'ArrowLeft', {from: day(1), to: day(2)}, kWhole), {from: day(1), to: day(2)},
                     'held at the axis');
  });

  test('only a span that is not empty and not the one shown changes the map', () => {
    const cases = [
      [{from: day(2), to: day(3)}, null, true],
      [{from: day(1), to: day(5)}, null, false],
      [{from: day(1), to: day(5)}, {from: day(2), to: day(3)}, true],
      [{from: day(2), to: day(3)}, {from: day(2), to: day(3)}, false],
      [{from: day(3), to: day(3)}, null, false],
      [{from: day(3), to: day(2)}, null, false],
    ];
    for (const [wanted, range, changes] of cases) {
      assert.equal(changesSpan(wanted, range, kWhole), changes, JSON.stringify([wanted, range]));
    }
  });
});
