import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {createState, kOsmTiles, pageOptions, spanQuery} from '../js/state.js';

describe('the page\'s options', () => {
  test('are read from its address, anything unknown falling back to the offline layer in WGS-84', () => {
    const cases = [
      ['?token=ab12', {token: 'ab12', layer: 'offline', tiles: '', datum: 'wgs84', track: false, heat: false, markers: true, lang: 'zh'}],
      ['', {token: '', layer: 'offline', tiles: '', datum: 'wgs84', track: false, heat: false, markers: true, lang: 'zh'}],
      ['?token=t&layer=osm&track=1', {token: 't', layer: 'osm', tiles: kOsmTiles, datum: 'wgs84', track: true, heat: false, markers: true, lang: 'zh'}],
      ['?layer=osm&tiles=http%3A%2F%2F127.0.0.1%3A9%2F%7Bz%7D%2F%7Bx%7D%2F%7By%7D.png',
       {token: '', layer: 'osm', tiles: 'http://127.0.0.1:9/{z}/{x}/{y}.png', datum: 'wgs84', track: false, heat: false, markers: true, lang: 'zh'}],
      ['?layer=custom&tiles=http%3A%2F%2Ft%2F%7Bz%7D&datum=gcj02',
       {token: '', layer: 'custom', tiles: 'http://t/{z}', datum: 'gcj02', track: false, heat: false, markers: true, lang: 'zh'}],
      ['?layer=offline&datum=gcj02', {token: '', layer: 'offline', tiles: '', datum: 'wgs84', track: false, heat: false, markers: true, lang: 'zh'}],
      ['?layer=osm&datum=gcj02', {token: '', layer: 'osm', tiles: kOsmTiles, datum: 'wgs84', track: false, heat: false, markers: true, lang: 'zh'}],
      ['?heat=1&markers=0', {token: '', layer: 'offline', tiles: '', datum: 'wgs84', track: false, heat: true, markers: false,
                             lang: 'zh'}],
      ['?heat=yes&markers=1', {token: '', layer: 'offline', tiles: '', datum: 'wgs84', track: false, heat: false, markers: true,
                               lang: 'zh'}],
      ['?lang=en', {token: '', layer: 'offline', tiles: '', datum: 'wgs84', track: false, heat: false, markers: true, lang: 'en'}],
      ['?lang=fr&layer=osm', {token: '', layer: 'osm', tiles: kOsmTiles, datum: 'wgs84', track: false, heat: false, markers: true, lang: 'zh'}],
      ['?layer=satellite&track=yes', {token: '', layer: 'offline', tiles: '', datum: 'wgs84', track: false, heat: false, markers: true, lang: 'zh'}],
    ];
    for (const [search, options] of cases) assert.deepEqual(pageOptions(search), options, search);
  });

  test('a new state shows every photo, has asked nothing and shows the track as the options say', () => {
    const state = createState(pageOptions('?track=1'));
    assert.equal(state.range, null);
    assert.equal(state.track.on, true);
    assert.ok(Object.values(state.counters).every((count) => count === 0));
    assert.equal(state.photos.asked, state.photos.drawnFor);
    assert.notEqual(createState(pageOptions('')).counters, state.counters, 'each state its own');
  });

  test('a span is asked for in whole seconds, every photo with no span at all', () => {
    assert.deepEqual(spanQuery(null), {});
    assert.deepEqual(spanQuery({from: 1777593600, to: 1777680000, generation: 3}), {from: '1777593600', to: '1777680000'});
  });
});
