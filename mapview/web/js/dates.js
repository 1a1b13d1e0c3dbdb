// Calendar maths of the timeline. Times are seconds of the camera's local
// time read as UTC, so the calendar is UTC's; a unit is 'day', 'month' or
// 'year'.

import {pageText} from './strings.js';

export const kDaySeconds = 86400;

// The first second of the given day (`month` from 0; either may run over
// into the next month or year).
export function utcSeconds(year, month, day) {
  const date = new Date(0);
  date.setUTCFullYear(year, month, day);  // unlike Date.UTC, keeps years below 100
  return Math.floor(date.getTime() / 1000);
}

// The first second of the unit second `t` falls in.
export function unitFloor(t, unit) {
  const date = new Date(t * 1000);
  const year = date.getUTCFullYear();
  if (unit === 'year') return utcSeconds(year, 0, 1);
  if (unit === 'month') return utcSeconds(year, date.getUTCMonth(), 1);
  return utcSeconds(year, date.getUTCMonth(), date.getUTCDate());
}

// The first second of the unit `count` units (any sign) after the one `t` falls in.
export function unitAdd(t, unit, count) {
  const date = new Date(t * 1000);
  const year = date.getUTCFullYear();
  if (unit === 'year') return utcSeconds(year + count, 0, 1);
  if (unit === 'month') return utcSeconds(year, date.getUTCMonth() + count, 1);
  return utcSeconds(year, date.getUTCMonth(), date.getUTCDate() + count);
}

// The edge between two units nearest to `t` (the later one at a tie).
export function unitRound(t, unit) {
  const before = unitFloor(t, unit);
  const after = unitAdd(before, unit, 1);
  return t - before < after - t ? before : after;
}

// Whole units from the unit `a` falls in to the one `b` falls in.
export function unitsBetween(a, b, unit) {
  const first = new Date(a * 1000);
  const last = new Date(b * 1000);
  const years = last.getUTCFullYear() - first.getUTCFullYear();
  if (unit === 'year') return years;
  if (unit === 'month') return years * 12 + last.getUTCMonth() - first.getUTCMonth();
  return Math.round((unitFloor(b, 'day') - unitFloor(a, 'day')) / kDaySeconds);
}

// Second `t` as the unit names it: "2026-05-01", "2026-05" or "2026".
export function dateText(t, unit) {
  const date = new Date(t * 1000);
  const two = (n) => String(n).padStart(2, '0');
  const year = String(date.getUTCFullYear()).padStart(4, '0');
  if (unit === 'year') return year;
  const month = year + '-' + two(date.getUTCMonth() + 1);
  return unit === 'month' ? month : month + '-' + two(date.getUTCDate());
}

// A span {from, to} (`to` left out) as dates: its first unit and its last,
// or the one it covers.
export function spanText(span, unit) {
  const first = dateText(span.from, unit);
  const last = dateText(unitFloor(span.to - 1, unit), unit);
  return first === last ? first : pageText('spanJoin', {first, last});
}
