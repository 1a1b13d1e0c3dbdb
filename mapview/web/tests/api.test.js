import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {coalescing, createApi, getJson, isAbort} from '../js/api.js';
import {pageText} from '../js/strings.js';

// A fetch that answers each address from `answers` ({status, body}, or an
// Error to reject with) and records what it was asked.
function fakeFetch(answers) {
  const asked = [];
  const fetcher = (address, init) => {
    asked.push({address, signal: init.signal});
    const answer = answers[address.split('?')[0]];
    if (answer instanceof Error) return Promise.reject(answer);
    if (answer === undefined) return Promise.resolve({ok: false, status: 404, json: () => Promise.reject(new Error('none'))});
    return Promise.resolve({ok: answer.status < 300, status: answer.status, json: () => Promise.resolve(answer.body)});
  };
  return {fetcher, asked};
}

function abortError() {
  const error = new Error('The operation was aborted.');
  error.name = 'AbortError';
  return error;
}

// A promise that settles once everything queued so far has run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('requests', () => {
  test('a JSON answer is read, anything but 2xx is a failure naming the address and status', async () => {
    const {fetcher} = fakeFetch({'/a': {status: 200, body: {x: 1}}, '/b': {status: 503, body: {}}});
    assert.deepEqual(await getJson('/a', {fetcher}), {x: 1});
    await assert.rejects(getJson('/b', {fetcher}), {message: '/b: 503'});
    await assert.rejects(getJson('/c', {fetcher}), {message: '/c: 404'});
  });

  test('the program is asked with this run\'s token and the abort signal given', async () => {
    const {fetcher, asked} = fakeFetch({'/clusters': {status: 200, body: {clusters: []}}});
    const api = createApi({token: 'c0ffee', counters: {failures: 0}, notify: () => false, log: () => undefined, fetcher});
    const signal = new AbortController().signal;
    assert.deepEqual(await api.ask('/clusters', {zoom: 3, west: '-180.000000'}, signal), {clusters: []});
    assert.equal(asked[0].address, '/clusters?zoom=3&west=-180.000000&token=c0ffee');
    assert.equal(asked[0].signal, signal);
    await api.ask('/clusters', {token: 'forged'});
    assert.equal(asked[1].address, '/clusters?token=c0ffee', 'the page\'s token, whatever the values say');
  });

  test('a failure is counted and told each time, logged once for each route; an abort is none', () => {
    const counters = {failures: 0};
    const notices = [];
    const logged = [];
    const api = createApi({token: 't', counters, notify: (text) => notices.push(text), log: (...values) => logged.push(values)});
    api.failed('/clusters', new Error('503'));
    api.failed('/clusters', new Error('again'));
    api.failed('/timeline', new TypeError('Failed to fetch'));
    api.failed('/photo', abortError());
    api.failed('data/land.json', new Error('404'), 'another notice');
    assert.equal(counters.failures, 4);
    const notice = pageText('requestNotice');
    assert.deepEqual(notices, [notice, notice, notice, 'another notice']);
    assert.deepEqual(logged.map((values) => values[0]), [
      'Tavimo map: /clusters failed:', 'Tavimo map: /timeline failed:', 'Tavimo map: data/land.json failed:']);
    assert.equal(logged[0][1].message, '503', 'the error itself is logged');
  });

  test('only an AbortError is an abort', () => {
    assert.equal(isAbort(abortError()), true);
    assert.equal(isAbort(new Error('AbortError')), false);
    assert.equal(isAbort(null), false);
    assert.equal(isAbort('AbortError'), false);
  });
});

describe('one request out at a time', () => {
  test('triggers while one is out make one more request, sent when it is back', async () => {
    const pending = [];
    let sent = 0;
    const trigger = coalescing(() => {
      sent += 1;
      return new Promise((resolve) => pending.push(resolve));
    }, (error) => assert.fail(error));
    trigger();
    trigger();
    trigger();
    trigger();
    assert.equal(sent, 1);
    pending.shift()();
    await settle();
    assert.equal(sent, 2, 'the waiting triggers made one request');
    pending.shift()();
    await settle();
    assert.equal(sent, 2, 'and no more');
    trigger();
    assert.equal(sent, 3, 'an idle trigger sends at once');
  });

  test('a send that rejects or throws is handed on, and the next trigger still sends', async () => {
    const errors = [];
    const outcomes = [() => Promise.reject(new Error('rejected')), () => {
      throw new Error('thrown');
    }, () => null, () => Promise.resolve(1)];
    let sent = 0;
    const trigger = coalescing(() => outcomes[sent++](), (error) => errors.push(error.message));
    for (let i = 0; i < outcomes.length; ++i) {
      trigger();
      await settle();
    }
    assert.equal(sent, 4);
    assert.deepEqual(errors, ['rejected', 'thrown']);
  });
});
