import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {createNotices} from '../js/notices.js';

// The notice element's parts the page uses, and a clock run by hand.
function fakeElement() {
  const classes = new Set();
  return {
    textContent: '',
    hidden: true,
    classes,
    classList: {add: (name) => classes.add(name), remove: (name) => classes.delete(name)},
  };
}
function fakeClock() {
  const timers = [];
  return {
    later: (callback, delay) => timers.push({callback, delay}),
    run: () => timers.splice(0).forEach(({callback}) => callback()),
    timers,
  };
}

describe('the quiet notice', () => {
  test('shows a text once, then fades', () => {
    const element = fakeElement();
    const clock = fakeClock();
    const notices = createNotices(element, clock.later, 6000);
    assert.equal(notices.show('底图瓦片无法加载，显示离线底图'), true);
    assert.equal(element.hidden, false);
    assert.equal(element.textContent, '底图瓦片无法加载，显示离线底图');
    assert.deepEqual(clock.timers.map(({delay}) => delay), [6000]);
    clock.run();
    assert.equal(element.classes.has('fading'), true);
    assert.equal(notices.show('底图瓦片无法加载，显示离线底图'), false, 'a text comes once a page');
    assert.equal(element.classes.has('fading'), true);
    assert.equal(clock.timers.length, 0);
  });

  test('another text takes its place, shown in full for its own while', () => {
    const element = fakeElement();
    const clock = fakeClock();
    const notices = createNotices(element, clock.later, 100);
    notices.show('first');
    const firstTimer = clock.timers.shift();
    notices.show('second');
    assert.equal(element.textContent, 'second');
    firstTimer.callback();
    assert.equal(element.classes.has('fading'), false, 'the first text\'s timer leaves the second shown');
    clock.run();
    assert.equal(element.classes.has('fading'), true);
    notices.show('third');
    assert.equal(element.classes.has('fading'), false, 'a new text shows again after a fade');
  });
});
