import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {dateText, spanText, unitAdd, unitFloor, unitRound, unitsBetween, utcSeconds} from '../js/dates.js';

const at = (text) => Date.parse(text + 'Z') / 1000;

describe('calendar units', () => {
  test('a second falls in the day, month and year that hold it', () => {
    const cases = [
      ['2026-05-01T13:45:10', 'day', '2026-05-01T00:00:00'],
      ['2026-05-01T00:00:00', 'day', '2026-05-01T00:00:00'],
      ['2026-05-31T23:59:59', 'month', '2026-05-01T00:00:00'],
      ['2024-02-29T12:00:00', 'month', '2024-02-01T00:00:00'],
      ['2026-12-31T23:59:59', 'year', '2026-01-01T00:00:00'],
      ['1969-07-20T20:17:40', 'day', '1969-07-20T00:00:00'],
      ['1969-07-20T20:17:40', 'year', '1969-01-01T00:00:00'],
    ];
    for (const [t, unit, floor] of cases) assert.equal(unitFloor(at(t), unit), at(floor), t + ' ' + unit);
  });

  test('units are added across month ends, leap days and years, either way', () => {
    const cases = [
      ['2026-01-31T10:00:00', 'day', 1, '2026-02-01T00:00:00'],
      ['2024-02-28T10:00:00', 'day', 1, '2024-02-29T00:00:00'],
      ['2025-02-28T10:00:00', 'day', 1, '2025-03-01T00:00:00'],
      ['2026-03-01T00:00:00', 'day', -1, '2026-02-28T00:00:00'],
      ['2026-01-31T10:00:00', 'month', 1, '2026-02-01T00:00:00'],
      ['2026-12-15T00:00:00', 'month', 1, '2027-01-01T00:00:00'],
      ['2026-01-15T00:00:00', 'month', -1, '2025-12-01T00:00:00'],
      ['2026-05-01T00:00:00', 'month', 0, '2026-05-01T00:00:00'],
      ['2026-07-04T00:00:00', 'year', 1, '2027-01-01T00:00:00'],
      ['2026-07-04T00:00:00', 'year', -3, '2023-01-01T00:00:00'],
    ];
    for (const [t, unit, count, sum] of cases) {
      assert.equal(unitAdd(at(t), unit, count), at(sum), `${t} + ${count} ${unit}`);
    }
  });

  test('a second rounds to the nearer edge of its unit, the later at a tie', () => {
    const cases = [
      ['2026-05-01T11:59:59', 'day', '2026-05-01T00:00:00'],
      ['2026-05-01T12:00:00', 'day', '2026-05-02T00:00:00'],
      ['2026-05-10T00:00:00', 'month', '2026-05-01T00:00:00'],
      ['2026-05-20T00:00:00', 'month', '2026-06-01T00:00:00'],
      ['2026-03-01T00:00:00', 'year', '2026-01-01T00:00:00'],
      ['2026-10-01T00:00:00', 'year', '2027-01-01T00:00:00'],
    ];
    for (const [t, unit, edge] of cases) assert.equal(unitRound(at(t), unit), at(edge), t + ' ' + unit);
  });

  test('whole units between two seconds count calendar edges crossed', () => {
    const cases = [
      ['2026-05-01T23:00:00', '2026-05-02T01:00:00', 'day', 1],
      ['2026-05-01T00:00:00', '2026-05-01T23:59:59', 'day', 0],
      ['2024-02-01T00:00:00', '2024-03-01T00:00:00', 'day', 29],
      ['2026-03-28T00:00:00', '2026-04-02T00:00:00', 'day', 5],
      ['2025-11-30T00:00:00', '2026-02-01T00:00:00', 'month', 3],
      ['2026-02-01T00:00:00', '2025-11-30T00:00:00', 'month', -3],
      ['2019-12-31T00:00:00', '2026-01-01T00:00:00', 'year', 7],
    ];
    for (const [a, b, unit, count] of cases) assert.equal(unitsBetween(at(a), at(b), unit), count, `${a}..${b} ${unit}`);
  });

  test('years before 100 stay themselves', () => {
    assert.equal(utcSeconds(50, 0, 1), Date.parse('0050-01-01T00:00:00Z') / 1000);
    assert.equal(unitAdd(utcSeconds(99, 11, 31), 'day', 1), utcSeconds(100, 0, 1));
    assert.equal(dateText(utcSeconds(7, 2, 9), 'day'), '0007-03-09');
  });
});

describe('date texts', () => {
  test('a second is named as its unit', () => {
    const t = at('2026-05-09T18:30:00');
    assert.deepEqual(['day', 'month', 'year'].map((unit) => dateText(t, unit)), ['2026-05-09', '2026-05', '2026']);
  });

  test('a span names its first and last unit, or the one it covers', () => {
    const cases = [
      [{from: at('2026-05-01T00:00:00'), to: at('2026-05-02T00:00:00')}, 'day', '2026-05-01'],
      [{from: at('2026-05-01T00:00:00'), to: at('2026-05-04T00:00:00')}, 'day', '2026-05-01 至 2026-05-03'],
      [{from: at('2026-05-01T00:00:00'), to: at('2026-07-01T00:00:00')}, 'month', '2026-05 至 2026-06'],
      [{from: at('2026-05-01T00:00:00'), to: at('2026-06-01T00:00:00')}, 'month', '2026-05'],
      [{from: at('2020-01-01T00:00:00'), to: at('2027-01-01T00:00:00')}, 'year', '2020 至 2026'],
    ];
    for (const [span, unit, text] of cases) assert.equal(spanText(span, unit), text);
  });
});
