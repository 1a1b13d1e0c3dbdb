// The page's requests: its own data files and the program's routes, at most
// one request of a kind out at a time, and the one way a failure is told.

import {pageText} from './strings.js';


// Whether `error` ends a request given up on purpose (an AbortController's
// abort, or a newer request taking its place): no failure.
export function isAbort(error) {
  return typeof error === 'object' && error !== null && error.name === 'AbortError';
}

// The JSON answer at `address`, fetched with `fetcher` (the browser's fetch
// unless told) and `signal` (an AbortSignal, or undefined), posting `form`
// (a URLSearchParams) when given; rejects on a network failure, an answer
// other than 2xx (the error's `status` says which), or a body that is no JSON.
export function getJson(address, {signal, fetcher = fetch, form} = {}) {
  const init = form === undefined ? {signal} : {signal, method: 'POST', body: form};
  return fetcher(address, init).then((response) => {
    if (!response.ok) {
      const error = new Error(address + ': ' + response.status);
      error.status = response.status;
      throw error;
    }
    return response.json();
  });
}

// A trigger for `send` (which returns a promise, or nothing when there is
// nothing to send) that keeps at most one request out: a trigger while one is
// out waits for it, and any number of triggers meanwhile make one request,
// sent when it is back. A `send` that throws or rejects hands its error to
// `onError`, and the triggers go on.
export function coalescing(send, onError) {
  let busy = false;
  let again = false;
  function run() {
    busy = true;
    again = false;
    let sent;
    try {
      sent = Promise.resolve(send());
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.catch(onError).finally(() => {
      busy = false;
      if (again) run();
    });
  }
  return function () {
    if (busy) {
      again = true;
    } else {
      run();
    }
  };
}

// The program's routes for this run's `token`, and failures told through
// `notify(text)` (the quiet notice) and `log(...values)` (the console).
// `counters.failures` counts the failures; `fetcher` is fetch unless told.
// Gives {ask(route, values, signal), post(route, values), failed(what, error, notice)}.
export function createApi({token, counters, notify, log, fetcher = fetch}) {
  const logged = new Set();

  // The answer of `route` (e.g. "/clusters") to the parameters `values`.
  function ask(route, values, signal) {
    const query = new URLSearchParams(values);
    query.set('token', token);
    return getJson(route + '?' + query.toString(), {signal, fetcher});
  }

  // As `ask`, the values posted as a form: a list of ids may be long.
  function post(route, values) {
    const query = new URLSearchParams({token});
    return getJson(route + '?' + query.toString(), {fetcher, form: new URLSearchParams(values)});
  }

  // Tells that `what` (a route or a file) failed with `error`: counted, the
  // quiet `notice` (once a page) and a line in the console (once for each
  // `what`). An aborted request is no failure and tells nothing.
  function failed(what, error, notice = pageText('requestNotice')) {
    if (isAbort(error)) return;
    counters.failures += 1;
    if (!logged.has(what)) {
      logged.add(what);
      log('Tavimo map: ' + what + ' failed:', error);
    }
    notify(notice);
  }

  return {ask, post, failed};
}
