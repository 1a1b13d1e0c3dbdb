// The timeline under the map: a histogram of the photos' dates with the
// chosen span over it, two handles and the span itself to drag, a label
// naming the span and its photo count, and "全部" to show every photo again.
// The GPS tracks' spans show as bars in their colours over the histogram.

import {coalescing} from './api.js';
import {dateText, spanText, unitAdd, unitFloor, unitRound, unitsBetween} from './dates.js';
import {pageText} from './strings.js';

const kChartPadding = 12;  // room at each end of the chart for a handle
const kAxisRoom = 14;      // room under the bars for the dates at the ends
const kDragPixels = 3;     // a press that moves less than this is a click
const kFont = '11px "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif';
const kSpanRows = 3;       // rows of the tracks' span bars over the histogram
const kSpanHeight = 4;     // height of one such bar
const kSpanGap = 1;        // between their rows
const kSpanMinWidth = 3;   // a track of a few minutes still shows

// Whether a "/timeline" answer (or null) has any dated photo.
export function hasDates(answer) {
  return answer !== null && answer.buckets.length > 0;
}

// The histogram's time axis of a "/timeline" answer with dates: {from, to,
// unit}, from the first bar's start to the last one's end, widened by whole
// units to hold every span of `spans` ([{from, to}], the GPS tracks'); in
// days for spans alone, when the answer has no dates (or is null).
export function axisOf(answer, spans = []) {
  const dated = hasDates(answer);
  const unit = dated ? answer.unit : 'day';
  let from = dated ? answer.buckets[0][0] : Infinity;
  let to = dated ? unitAdd(answer.buckets[answer.buckets.length - 1][0], unit, 1) : -Infinity;
  for (const span of spans) {
    from = Math.min(from, unitFloor(span.from, unit));
    to = Math.max(to, unitAdd(unitFloor(span.to, unit), unit, 1));
  }
  return {from, to, unit};
}

// The bars of the GPS tracks' `spans` ([{from, to, colour}]) on the axis
// `whole` of `chart` (see xOf), in rows from `top` down: [{left, top, width,
// height, colour}], at least kSpanMinWidth wide, track i in row i % 3.
export function spanBars(spans, whole, chart, top) {
  return spans.map((span, i) => {
    const left = xOf(span.from, whole, chart);
    const width = Math.max(xOf(span.to, whole, chart) - left, kSpanMinWidth);
    return {left, top: top + (i % kSpanRows) * (kSpanHeight + kSpanGap), width, height: kSpanHeight, colour: span.colour};
  });
}

// The x (from the chart's left) of second `t` on the axis `whole`, for a
// chart whose axis starts `chart.left` pixels in and is `chart.width` wide;
// times off the axis are put at its ends.
export function xOf(t, whole, chart) {
  const fraction = Math.min(Math.max((t - whole.from) / (whole.to - whole.from), 0), 1);
  return chart.left + fraction * chart.width;
}

// The second at `x` (from the chart's left), held within the axis: xOf undone.
export function timeAt(x, whole, chart) {
  const fraction = Math.min(Math.max((x - chart.left) / chart.width, 0), 1);
  return whole.from + fraction * (whole.to - whole.from);
}

// The histogram's bars of a "/timeline" answer with dates on `chart` (see
// xOf), standing on `baseline` and at most `room` tall: [{left, top, width,
// height, inSpan}], the tallest for the biggest count, none under two pixels
// tall or one wide, neighbours a pixel apart while there is room for it;
// `inSpan` tells a bar that shares time with `span` {from, to}.
export function barsOf(answer, span, chart, baseline, room, whole = axisOf(answer)) {
  const most = answer.buckets.reduce((top, bucket) => Math.max(top, bucket[1]), 1);
  return answer.buckets.map(([start, count]) => {
    const end = unitAdd(start, whole.unit, 1);
    const left = xOf(start, whole, chart);
    const gap = xOf(end, whole, chart) - left;
    const width = Math.max(gap - (gap > 3 ? 1 : 0), 1);
    const height = Math.max(Math.round(count / most * room), 2);
    return {left, top: baseline - height, width, height, inSpan: start < span.to && end > span.from};
  });
}

// The bar's label for a "/timeline" answer (or null), the span chosen
// (null for every photo) and the photo count the map shows: {text, title}.
export function labelOf(answer, range, count) {
  if (!hasDates(answer)) return {text: pageText('noDates'), title: ''};
  const dates = spanText(range === null ? axisOf(answer) : range, answer.unit);
  return {
    text: dates + '\n' + pageText(range === null ? 'allCount' : 'spanCount', {count}),
    title: answer.undated > 0 && range !== null ? pageText('undatedOutside', {count: answer.undated}) : '',
  };
}

// A span {from, to} of whole units on the axis `whole` from the unit at
// second `a` to the one at `b`, either way round, held within the axis.
export function pickSpan(a, b, whole) {
  const within = (t) => Math.min(Math.max(t, whole.from), whole.to - 1);
  const first = unitFloor(within(Math.min(a, b)), whole.unit);
  const last = unitFloor(within(Math.max(a, b)), whole.unit);
  return {from: first, to: unitAdd(last, whole.unit, 1)};
}

// The span a drag on the chart asks for with the pointer at second `t`:
// `drag` is {kind, start, from, to, moved}, the kind 'from' or 'to' for a
// handle (moved to the unit edge nearest `t`, never past the other one),
// 'span' for the span moved whole by whole units (once it has `moved`),
// 'pick' for a span from the unit pressed on (`start`) to the one at `t`;
// `from` and `to` are the span's when the drag began. Null when the drag
// asks for nothing.
export function draggedSpan(drag, t, whole) {
  const unit = whole.unit;
  if (drag.kind === 'from') {
    return {from: Math.min(Math.max(unitRound(t, unit), whole.from), unitAdd(drag.to - 1, unit, 0)), to: drag.to};
  }
  if (drag.kind === 'to') {
    return {from: drag.from, to: Math.max(Math.min(unitRound(t, unit), whole.to), unitAdd(drag.from, unit, 1))};
  }
  if (drag.kind === 'span' && drag.moved) {
    const units = unitsBetween(drag.from, drag.to, unit);
    let from = Math.max(unitRound(drag.from + (t - drag.start), unit), whole.from);
    let to = unitAdd(from, unit, units);
    if (to > whole.to) {
      to = whole.to;
      from = unitAdd(to, unit, -units);
    }
    return {from, to};
  }
  if (drag.kind === 'pick') return pickSpan(drag.start, t, whole);
  return null;
}

// The span after the key `key` on the handle `kind` ('from' or 'to') of the
// span shown: the arrows move it one unit, Home and End to the axis' ends,
// never past the other handle. Null for any other key.
export function steppedSpan(kind, key, span, whole) {
  const unit = whole.unit;
  const edge = kind === 'from' ? span.from : span.to;
  let moved;
  switch (key) {
    case 'ArrowLeft':
    case 'ArrowDown':
      moved = unitAdd(unitRound(edge, unit), unit, -1);
      break;
    case 'ArrowRight':
    case 'ArrowUp':
      moved = unitAdd(unitRound(edge, unit), unit, 1);
      break;
    case 'Home':
      moved = whole.from;
      break;
    case 'End':
      moved = whole.to;
      break;
    default:
      return null;
  }
  if (kind === 'from') return {from: Math.min(Math.max(moved, whole.from), unitAdd(span.to - 1, unit, 0)), to: span.to};
  return {from: span.from, to: Math.max(Math.min(moved, whole.to), unitAdd(span.from, unit, 1))};
}

// Whether choosing `wanted` {from, to} changes what the map shows: a span
// that is not empty and not the one chosen (`range`), nor the whole axis
// while every photo is shown.
export function changesSpan(wanted, range, whole) {
  if (!(wanted.from < wanted.to)) return false;
  const current = range === null ? whole : range;
  return wanted.from !== current.from || wanted.to !== current.to;
}

// The timeline in the elements of `bar` ({chart, canvas, span, from, to,
// label, all}), keeping its state in `state.timeline` and reading the span
// from `state.range`. `setSpan(span)` makes a span (or null) the map's;
// `refit()` fits the map to the photos again when the bar's height changes
// it; `map` is resized then. Gives {load(), drawBar(), updateLabel(),
// setTrackSpans(spans)}: the GPS tracks' spans (see tracks.js's trackSpans).
export function createTimeline(state, {map, api, bar, setSpan, refit}) {
  const timeline = state.timeline;
  const body = document.body;
  let trackSpans = [];

  // Whether the bar has anything to show: dated photos or tracks with times.
  const dated = () => hasDates(timeline.answer) || trackSpans.length > 0;
  const axis = () => axisOf(timeline.answer, trackSpans);
  // The span the bar shows: the one chosen, or the whole axis.
  const shownRange = () => (state.range !== null ? state.range : axis());
  const chart = () => ({left: kChartPadding, width: Math.max(bar.chart.clientWidth - 2 * kChartPadding, 1)});
  const timeAtPointer = (clientX) => timeAt(clientX - bar.chart.getBoundingClientRect().left, axis(), chart());

  function updateLabel() {
    const label = labelOf(timeline.answer, state.range, state.photos.count);
    bar.label.textContent = label.text;
    bar.label.title = label.title;
  }

  // Draws the histogram, bars of the span in colour, and puts the handles
  // and the span over it; says when there is nothing to draw.
  function drawBar() {
    updateLabel();
    bar.all.disabled = state.range === null;
    if (!dated()) return;
    const width = bar.chart.clientWidth;
    const height = bar.chart.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    if (bar.canvas.width !== Math.round(width * ratio) || bar.canvas.height !== Math.round(height * ratio)) {
      bar.canvas.width = Math.round(width * ratio);
      bar.canvas.height = Math.round(height * ratio);
    }
    const context = bar.canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const whole = axis();
    const unit = whole.unit;
    const span = shownRange();
    const geometry = chart();
    const baseline = height - kAxisRoom;
    const spanRoom = trackSpans.length === 0 ? 0 : Math.min(trackSpans.length, kSpanRows) * (kSpanHeight + kSpanGap) + 2;
    if (hasDates(timeline.answer)) {
      for (const box of barsOf(timeline.answer, span, geometry, baseline, baseline - 6 - spanRoom, whole)) {
        context.fillStyle = box.inSpan ? '#2b6cb0' : '#bdb8ac';
        context.fillRect(box.left, box.top, box.width, box.height);
      }
    }
    for (const box of spanBars(trackSpans, whole, geometry, 2)) {
      context.fillStyle = '#1d1d28';
      context.fillRect(box.left - 1, box.top - 1, box.width + 2, box.height + 2);
      context.fillStyle = box.colour;
      context.fillRect(box.left, box.top, box.width, box.height);
    }
    context.fillStyle = '#9c968a';
    context.fillRect(geometry.left, baseline, geometry.width, 1);
    context.font = kFont;
    context.fillStyle = '#666';
    context.textBaseline = 'bottom';
    context.textAlign = 'left';
    context.fillText(dateText(whole.from, unit), geometry.left, height - 1);
    context.textAlign = 'right';
    context.fillText(dateText(unitFloor(whole.to - 1, unit), unit), geometry.left + geometry.width, height - 1);

    const left = xOf(span.from, whole, geometry);
    const right = xOf(span.to, whole, geometry);
    bar.from.style.left = left + 'px';
    bar.to.style.left = right + 'px';
    // The span itself is dragged only once one is chosen.
    bar.span.hidden = state.range === null;
    bar.span.style.left = left + 'px';
    bar.span.style.width = Math.max(right - left, 0) + 'px';
    for (const [handle, edge, text] of [[bar.from, span.from, dateText(span.from, unit)],
                                        [bar.to, span.to, dateText(unitFloor(span.to - 1, unit), unit)]]) {
      handle.setAttribute('aria-valuemin', String(whole.from));
      handle.setAttribute('aria-valuemax', String(whole.to));
      handle.setAttribute('aria-valuenow', String(edge));
      handle.setAttribute('aria-valuetext', text);
    }
  }

  // Shows the bar for the timeline taken: the histogram when photos have a
  // date, a single line otherwise. The map's height changes with it, and the
  // view is fitted to the photos again, as after opendraw().
  function layoutBar() {
    const empty = !dated();
    if (body.classList.contains('timeline-empty') !== empty) {
      body.classList.toggle('timeline-empty', empty);
      map.invalidateSize({pan: false});
      refit();
    }
    drawBar();
  }

  // The user's span, when it changes what the map shows.
  function choose(wanted) {
    if (wanted === null || !changesSpan(wanted, state.range, axis())) return;
    setSpan({from: wanted.from, to: wanted.to, generation: timeline.answer === null ? null : timeline.answer.generation});
  }

  // A press on the chart: `kind` is 'from' or 'to' for a handle, 'span' for
  // the span between them (moved whole, or a plain click on it picks the
  // unit under the pointer), 'pick' for the chart beside it (a span from
  // the unit pressed on to the unit let go on).
  function startDrag(kind, event) {
    if (!dated() || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const span = shownRange();
    timeline.drag = {kind, start: timeAtPointer(event.clientX), from: span.from, to: span.to, moved: false};
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the browser does not know of: the window's own listeners follow it.
    }
    if (kind === 'from' || kind === 'to') event.currentTarget.focus({preventScroll: true});
    if (kind === 'span') bar.span.classList.add('dragging');
    if (kind === 'pick') choose(pickSpan(timeline.drag.start, timeline.drag.start, axis()));
  }

  function moveDrag(event) {
    const drag = timeline.drag;
    if (drag === null) return;
    const whole = axis();
    const t = timeAtPointer(event.clientX);
    const geometry = chart();
    drag.moved = drag.moved || Math.abs(xOf(t, whole, geometry) - xOf(drag.start, whole, geometry)) >= kDragPixels;
    choose(draggedSpan(drag, t, whole));
  }

  function endDrag() {
    const drag = timeline.drag;
    if (drag === null) return;
    if (drag.kind === 'span' && !drag.moved) choose(pickSpan(drag.start, drag.start, axis()));
    timeline.drag = null;
    bar.span.classList.remove('dragging');
  }

  // Arrow keys move a focused handle by one unit, Home and End to the ends.
  function stepHandle(kind, event) {
    if (!dated()) return;
    const wanted = steppedSpan(kind, event.key, shownRange(), axis());
    if (wanted === null) return;
    event.preventDefault();
    choose(wanted);
  }

  bar.chart.addEventListener('pointerdown', (event) => startDrag('pick', event));
  bar.span.addEventListener('pointerdown', (event) => startDrag('span', event));
  bar.from.addEventListener('pointerdown', (event) => startDrag('from', event));
  bar.to.addEventListener('pointerdown', (event) => startDrag('to', event));
  bar.from.addEventListener('keydown', (event) => stepHandle('from', event));
  bar.to.addEventListener('keydown', (event) => stepHandle('to', event));
  window.addEventListener('pointermove', moveDrag);
  window.addEventListener('pointerup', endDrag);
  window.addEventListener('pointercancel', endDrag);
  bar.all.addEventListener('click', () => {
    if (state.range !== null) setSpan(null);
  });
  window.addEventListener('resize', drawBar);

  // One timeline request out at a time. A timeline of another folder's
  // photos (another generation) ends a span chosen on the one before.
  const load = coalescing(() => api.ask('/timeline', {}).then((answer) => {
    state.counters.timelines += 1;
    timeline.answer = answer;
    if (state.range !== null && state.range.generation !== answer.generation) {
      setSpan(null);
    }
    layoutBar();
  }), (error) => api.failed('/timeline', error));

  return {
    load,
    drawBar,
    updateLabel,
    setTrackSpans(spans) {
      trackSpans = spans;
      state.timeline.trackSpans = spans.length;
      if (timeline.answer !== null || spans.length > 0) layoutBar();
    },
  };
}
