import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {createApi, getJson} from '../js/api.js';
import {
  decodePending, kDragFormat, kIdsPerPlace, mayCarryPhotos, pendingTitle, photoIdsOf, piecesOf, placeValues, ringNear,
  samePhotos,
} from '../js/edits.js';

describe('photos dragged from the list', () => {
  test('the dropped text names the photos; any other text names none', () => {
    const cases = [
      ['tavimo-photos:3', [3]],
      ['tavimo-photos:3,8,12', [3, 8, 12]],
      ['tavimo-photos:12,3,12', [12, 3], 'each once, in the list\'s order'],
      ['tavimo-photos:0,4294967295', [0, 4294967295]],
      ['tavimo-photos:3,8\r\n', [3, 8], 'a line end after the list'],
      ['tavimo-photos:', null],
      ['tavimo-photos:3,,8', null],
      ['tavimo-photos:3,', null],
      ['tavimo-photos:-3', null],
      ['tavimo-photos:+3', null],
      ['tavimo-photos:3.5', null],
      ['tavimo-photos:0x10', null],
      ['tavimo-photos:4294967296', null, 'beyond 32 bits'],
      ['tavimo-photos:99999999999', null],
      ['tavimo-photos: 3', null],
      ['TAVIMO-PHOTOS:3', null],
      ['file:///home/me/photos', null],
      ['3,8', null],
      ['', null],
      [undefined, null],
    ];
    for (const [text, ids, why] of cases) assert.deepEqual(photoIdsOf(text), ids, why || String(text));
  });

  test('a drag may carry photos when it has their format or plain text without files', () => {
    const cases = [
      [[kDragFormat], true],
      [['text/plain', kDragFormat], true],
      [['text/plain'], true],
      [['Files', 'text/plain'], false],
      [['Files'], false],
      [['text/uri-list'], false],
      [[], false],
      [undefined, false],
    ];
    for (const [types, may] of cases) assert.equal(mayCarryPhotos(types), may, JSON.stringify(types));
  });

  test('a drop is placed within ±180 and ±90, the ids joined', () => {
    const cases = [
      [[3], {lat: 39.9087, lng: 116.3975}, {ids: '3', lng: '116.3975', lat: '39.9087', datum: 'wgs84'}],
      [[3, 8], {lat: 39.5, lng: 116.5 + 360}, {ids: '3,8', lng: '116.5', lat: '39.5', datum: 'wgs84'}],
      [[5], {lat: -33.5, lng: -190}, {ids: '5', lng: '170', lat: '-33.5', datum: 'wgs84'}],
      [[5], {lat: 0, lng: 180}, {ids: '5', lng: '180', lat: '0', datum: 'wgs84'}],
      [[5], {lat: 91, lng: -180}, {ids: '5', lng: '-180', lat: '90', datum: 'wgs84'}],
      [[5], {lat: -90.5, lng: 0.0000001}, {ids: '5', lng: '1e-7', lat: '-90', datum: 'wgs84'}],
    ];
    for (const [ids, latLng, values] of cases) assert.deepEqual(placeValues(ids, latLng, 'wgs84'), values);
    assert.equal(placeValues([1], {lat: 1, lng: 2}, 'gcj02').datum, 'gcj02');
  });
});

describe('many photos', () => {
  test('go in pieces, each a form the program reads whole', () => {
    assert.deepEqual(piecesOf([1, 2, 3, 4, 5], 2), [[1, 2], [3, 4], [5]]);
    assert.deepEqual(piecesOf([1, 2], 2), [[1, 2]]);
    assert.deepEqual(piecesOf([], 2), []);
    // The longest ids there are, and the longest position text.
    const ids = Array.from({length: 1234}, (_, i) => 4294967295 - i);
    const pieces = piecesOf(ids, kIdsPerPlace);
    assert.deepEqual(pieces.flat(), ids);
    for (const piece of pieces) {
      const form = new URLSearchParams(placeValues(piece, {lat: -12.345678901234567, lng: -123.45678901234567}, 'gcj02'));
      assert.ok(form.toString().length <= 8192, String(form.toString().length));
    }
  });
});

describe('pending positions', () => {
  test('an answer is read with its positions, or without them when unchanged', () => {
    assert.deepEqual(decodePending({version: 4, edit_mode: true, changed: true,
                                    pending: [{id: 3, lng: 116.4, lat: 39.9, more: 1}]}),
    {version: 4, editMode: true, tracks: null, changed: true, pending: [{id: 3, lng: 116.4, lat: 39.9, gap: null}]});
    assert.deepEqual(decodePending({version: 0, edit_mode: false, changed: true, pending: []}),
                     {version: 0, editMode: false, tracks: null, changed: true, pending: []});
    assert.deepEqual(decodePending({version: 4, edit_mode: false, changed: false}),
                     {version: 4, editMode: false, tracks: null, changed: false, pending: null});
    // The tracks' version, and the gap of a photo matched to a track.
    assert.deepEqual(decodePending({version: 5, edit_mode: false, tracks: 2, changed: true,
                                    pending: [{id: 3, lng: 1, lat: 2, gap: 0}, {id: 4, lng: 1, lat: 2, gap: 65.5}]}),
    {version: 5, editMode: false, tracks: 2, changed: true,
      pending: [{id: 3, lng: 1, lat: 2, gap: 0}, {id: 4, lng: 1, lat: 2, gap: 65.5}]});
    assert.deepEqual(decodePending({version: 5, edit_mode: false, tracks: 7, changed: false}).tracks, 7);
  });

  test('an answer the page cannot read is refused', () => {
    const good = {version: 4, edit_mode: true, changed: true, pending: []};
    const bad = [
      ['nothing', null, /not an object/],
      ['a version as text', Object.assign({}, good, {version: '4'}), /version/],
      ['a negative version', Object.assign({}, good, {version: -1}), /version/],
      ['no mode', {version: 4, changed: true, pending: []}, /flags/],
      ['changed without a list', {version: 4, edit_mode: true, changed: true}, /not a list/],
      ['an entry without an id', Object.assign({}, good, {pending: [{lng: 1, lat: 2}]}), /pending\[0\]/],
      ['a position that is no number', Object.assign({}, good, {pending: [{id: 1, lng: 1, lat: null}]}), /pending\[0\]/],
      ['a fractional id', Object.assign({}, good, {pending: [{id: 1, lng: 1, lat: 2}, {id: 1.5, lng: 1, lat: 2}]}),
        /pending\[1\]/],
      ['a gap that is no number', Object.assign({}, good, {pending: [{id: 1, lng: 1, lat: 2, gap: '12'}]}),
        /pending\[0\]/],
      ['a gap of null', Object.assign({}, good, {pending: [{id: 1, lng: 1, lat: 2, gap: null}]}), /pending\[0\]/],
    ];
    for (const [what, answer, message] of bad) assert.throws(() => decodePending(answer), {name: 'TypeError', message}, what);
  });
});

describe('pending rings', () => {
  test('only other photos, not the same ones moved, change the clusters', () => {
    const at = (id, lng) => ({id, lng, lat: 0, gap: null});
    const cases = [
      [[], [], true],
      [[at(1, 0), at(2, 0)], [at(1, 5), at(2, 6)], true, 'moved along the track'],
      [[at(1, 0), at(2, 0)], [at(1, 0)], false],
      [[at(1, 0), at(2, 0)], [at(1, 0), at(3, 0)], false],
      [[at(1, 0), at(2, 0)], [at(2, 0), at(1, 0)], false, 'another order is taken as another list'],
    ];
    for (const [a, b, same, why] of cases) assert.equal(samePhotos(a, b), same, why || JSON.stringify([a, b]));
  });

  test('a ring\'s tooltip says it is not saved, and its gap to the track when matched', () => {
    assert.equal(pendingTitle({gap: null}), '位置尚未保存');
    assert.equal(pendingTitle({gap: 12}), '位置尚未保存\n距最近轨迹点 12 秒');
  });

  test('the ring under the pointer is the nearest within reach, on any copy of the world', () => {
    // Rings at zoom 0; drawn at zoom 2 (scale 4) with the view's top left at (100, 200).
    const rings = [{x: 30, y: 60}, {x: 31, y: 60}, {x: 200, y: 100}];
    const scale = 4;
    const origin = {x: 100, y: 200};
    const screen = (ring, dx = 0, dy = 0) => ({x: ring.x * scale - origin.x + dx, y: ring.y * scale - origin.y + dy});
    const cases = [
      [screen(rings[0]), 0],
      [screen(rings[0], 1, 0), 0],
      [screen(rings[1], -1, 0), 1, 'the nearer of two close rings'],
      [screen(rings[2], 6, -6), 2, 'within nine pixels'],
      [screen(rings[2], 9, 9), -1, 'beyond them'],
      [{x: screen(rings[0]).x + 256 * scale, y: screen(rings[0]).y}, 0, 'the next copy of the world'],
      [{x: 5000, y: 5000}, -1],
    ];
    for (const [p, index, why] of cases) assert.equal(ringNear(rings, p, scale, origin, 9), index, why || JSON.stringify(p));
    assert.equal(ringNear([], {x: 0, y: 0}, 1, {x: 0, y: 0}, 9), -1);
  });
});

describe('requests of edits', () => {
  test('a place is posted as a form with the token in the address; a failure tells its status', async () => {
    const asked = [];
    const fetcher = (address, init) => {
      asked.push({address, init});
      const status = address.startsWith('/edit/mode') ? 501 : 200;
      return Promise.resolve({ok: status === 200, status, json: () => Promise.resolve({stat: true})});
    };
    const api = createApi({token: 'c0ffee', counters: {failures: 0}, notify: () => false, log: () => undefined, fetcher});
    assert.deepEqual(await api.post('/edit/place', {ids: '3,8', lng: '116.5', lat: '39.5', datum: 'gcj02'}), {stat: true});
    assert.equal(asked[0].address, '/edit/place?token=c0ffee');
    assert.equal(asked[0].init.method, 'POST');
    assert.equal(asked[0].init.body.toString(), 'ids=3%2C8&lng=116.5&lat=39.5&datum=gcj02');
    await assert.rejects(getJson('/edit/mode?on=1', {fetcher}), {message: '/edit/mode?on=1: 501', status: 501});
    assert.equal(asked[1].init.method, undefined, 'a plain request is no post');
  });
});
