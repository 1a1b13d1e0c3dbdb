// The search box at the map's top right: places found by the start of their
// name as the user types (the program looks them up: "/places"), or a
// position typed as coordinates; the map flies to the one chosen, rings the
// place and offers to list the photos taken within the ring in the window
// (the program lists them as it lists a box's: "/near").

import {nearestCopy, wrapNumber} from './lnglat.js';
import {selectedText} from './select.js';
import {spanQuery} from './state.js';
import {pageText} from './strings.js';

// How long typing must pause before the program is asked.
const kDebounceMs = 150;
// The ring of a place: kSmallestRingKm for a village of kSmallTown people or
// fewer, growing by kRingKmPerDecade with each tenfold of the population
// (25 km for ten million), never beyond kLargestRingKm.
const kSmallTown = 1000;
const kSmallestRingKm = 2;
const kRingKmPerDecade = 23 / 4;
const kLargestRingKm = 30;
// The zoom the map flies to for typed coordinates, and the deepest for a place.
const kCoordinatesZoom = 15;
const kDeepestPlaceZoom = 15;
const kFlySeconds = 0.8;
const kRingColour = '#2b6cb0';
// A typed coordinate's decimals shown back in the offer.
const kShownDecimals = 6;

// One half of a typed position: a decimal number with an optional sign and
// an optional degree sign, and a hemisphere letter before it or after it
// (or none). Its groups: the letter before and its number, or the number
// and the letter after.
const kNumber = String.raw`([+-]?(?:\d+(?:\.\d*)?|\.\d+))(?:\s*[°º˚])?`;
const kHalf = String.raw`(?:([NSEW])\s*${kNumber}|${kNumber}(?:\s*([NSEW]))?)`;
const kPosition = new RegExp(String.raw`^\s*${kHalf}(\s*[,，;]\s*|\s*)${kHalf}\s*$`, 'i');

// The number and the hemisphere letter ('' for none) of one half of
// kPosition's match, from its four groups; null for a sign and a letter.
function halfOf(before, numberAfterLetter, number, after) {
  const letter = (before || after || '').toUpperCase();
  const digits = numberAfterLetter === undefined ? number : numberAfterLetter;
  if (letter !== '' && /^[+-]/.test(digits)) return null;
  const value = Number(digits);
  return {value: letter === 'S' || letter === 'W' ? -value : value, letter};
}

// The position typed in `text`, latitude first unless hemisphere letters say
// otherwise: "39.9087, 116.3975", "39.9087 116.3975", "39.9087N 116.3975E",
// "39.9087° N, 116.3975° E", "N39.9 E116.4", S and W or a minus sign for
// south and west. {lat, lng} for a position, {outOfRange: true} for numbers
// beyond ±90 and ±180, null for any other text.
export function parseCoordinates(text) {
  const match = kPosition.exec(String(text));
  if (match === null) return null;
  const first = halfOf(...match.slice(1, 5));
  const gap = match[5];
  const second = halfOf(...match.slice(6, 10));
  if (first === null || second === null) return null;
  // Two numbers side by side need a blank, a comma or a letter between them.
  if (gap === '' && match[4] === undefined && match[6] === undefined) return null;
  const isLatitude = (letter) => letter === 'N' || letter === 'S';
  const isLongitude = (letter) => letter === 'E' || letter === 'W';
  let lat = first;
  let lng = second;
  if (isLongitude(first.letter) || isLatitude(second.letter)) [lat, lng] = [second, first];
  if (isLongitude(lat.letter) || isLatitude(lng.letter)) return null;
  if (Math.abs(lat.value) > 90 || Math.abs(lng.value) > 180) return {outOfRange: true};
  return {lat: lat.value + 0, lng: lng.value + 0};
}

// The radius in kilometres of the ring of a place of `population` people
// (see kSmallestRingKm).
export function placeRadiusKm(population) {
  const people = Math.max(Number(population) || 0, kSmallTown);
  return Math.min(kLargestRingKm, kSmallestRingKm + kRingKmPerDecade * Math.log10(people / kSmallTown));
}

// What an offer shows of `place` (as "/places" gives it) in `language`:
// {name, other: the other name or '', where: the region's name (or its code
// where that is letters, as US states' are) and the country code}. A
// Chinese page names a place and its region in Chinese where they have a
// Chinese name, the place's own name beside it; an English page shows no
// Chinese.
export function offerParts(place, language) {
  const zh = language === 'zh';
  const chinese = zh && place.chinese !== '';
  const named = (zh && place.region_chinese) || place.region_name || '';
  const region = named !== '' ? named : (/^[A-Z]+$/.test(place.region) ? place.region : '');
  return {name: chinese ? place.chinese : place.name, other: chinese ? place.name : '',
          where: region === '' ? place.country : region + ' · ' + place.country};
}

// A typed position as an offer shows it: six decimals at most.
export function positionText({lat, lng}) {
  const shown = (value) => String(Number(value.toFixed(kShownDecimals)));
  return shown(lat) + ', ' + shown(lng);
}

// Adds the search box to `map` for the page's `state`; `api` asks the
// program, `notify` shows the quiet notice, `later(callback, ms)` gives a
// timer and `cancel(timer)` stops it. Gives {status()}: what the box shows,
// for the program's tests.
export function createSearch(state, {L, map, api, notify, later, cancel}) {
  const datum = state.options.datum;
  let input = null;
  let list = null;
  let message = null;
  let listButton = null;
  // The offers shown: [{label, place} or {label, position}], and the one
  // the arrow keys are on (-1 for none).
  let offers = [];
  let active = -1;
  // The newest text asked about, its request's number, the timer that
  // will ask and the request out.
  let asked = 0;
  let timer = null;
  let request = null;
  // Enter was pressed before the answer to the text came: the first place
  // it offers is flown to.
  let enterPending = false;
  // The place flown to: {name, lat, lng, km} in the layer's datum, and its ring.
  let chosen = null;
  let ring = null;

  function say(text) {
    message.textContent = text;
    message.hidden = text === '';
  }

  function showOffers(items) {
    offers = items;
    active = -1;
    list.replaceChildren();
    items.forEach((offer, index) => {
      const item = L.DomUtil.create('li', 'search-offer', list);
      item.setAttribute('role', 'option');
      item.id = 'search-offer-' + index;
      const name = L.DomUtil.create('span', 'search-name', item);
      name.textContent = offer.label.name;
      if (offer.label.other !== '') L.DomUtil.create('span', 'search-other', item).textContent = offer.label.other;
      if (offer.label.where !== '') L.DomUtil.create('span', 'search-where', item).textContent = offer.label.where;
      // Chosen on the press, before the box loses the focus.
      L.DomEvent.on(item, 'mousedown', (event) => {
        L.DomEvent.preventDefault(event);
        choose(index);
      });
    });
    list.hidden = items.length === 0;
    input.setAttribute('aria-expanded', String(items.length > 0));
    input.removeAttribute('aria-activedescendant');
  }

  function closeOffers() {
    stopAsking();
    showOffers([]);
  }

  function stopAsking() {
    enterPending = false;
    if (timer !== null) cancel(timer);
    timer = null;
    if (request !== null) request.abort();
    request = null;
    asked += 1;
  }

  // Moves the offer the arrow keys are on by `step` (1 down, -1 up), round
  // the list; from none, Down takes the first and Up the last.
  function moveActive(step) {
    const count = offers.length;
    if (count === 0) return;
    const items = list.children;
    if (active >= 0) items[active].classList.remove('active');
    active = active < 0 ? (step > 0 ? 0 : count - 1) : (active + step + count) % count;
    items[active].classList.add('active');
    input.setAttribute('aria-activedescendant', items[active].id);
  }

  // Asks the program for the places starting with `text`; an answer to an
  // older text is dropped.
  function ask(text) {
    timer = null;
    const number = asked;
    const controller = new window.AbortController();
    request = controller;
    api.ask('/places', {q: text, datum}, controller.signal).then((answer) => {
      if (number !== asked) return;
      request = null;
      if (!answer.ready) {
        showOffers([]);
        say(pageText(answer.unreadable ? 'searchUnreadable' : 'searchLoading'));
        return;
      }
      const places = answer.places.map((place) => ({label: offerParts(place, state.options.lang), place}));
      showOffers(places);
      say(places.length === 0 ? pageText('searchNone') : '');
      if (enterPending && places.length > 0) choose(0);
      enterPending = false;
    }).catch((error) => {
      if (number === asked) request = null;
      api.failed('/places', error);
    });
  }

  // The text changed: typed coordinates are offered at once, anything else
  // is asked about once typing pauses.
  function onText() {
    stopAsking();
    const text = input.value.trim();
    say('');
    if (text === '') {
      showOffers([]);
      return;
    }
    const position = parseCoordinates(text);
    if (position !== null && position.outOfRange) {
      showOffers([]);
      say(pageText('searchOutOfRange'));
      return;
    }
    if (position !== null) {
      showOffers([{label: {name: pageText('searchGoTo', {position: positionText(position)}), other: '', where: ''}, position}]);
      return;
    }
    timer = later(() => ask(text), kDebounceMs);
  }

  // Flies to the offer at `index`.
  function choose(index) {
    const offer = offers[index];
    if (offer === undefined) return;
    closeOffers();
    if (offer.place !== undefined) {
      const place = offer.place;
      input.value = offer.label.name;
      goTo({name: offer.label.name, lat: place.lat, lng: place.lng, km: placeRadiusKm(place.population)}, null);
      return;
    }
    // A typed position is WGS-84: a GCJ-02 layer shows it elsewhere.
    const typed = offer.position;
    const shown = datum === 'wgs84' ? Promise.resolve(typed) : api.ask('/convert', {lng: typed.lng, lat: typed.lat, datum});
    shown.then((at) => goTo({name: positionText(typed), lat: at.lat, lng: at.lng, km: kSmallestRingKm}, kCoordinatesZoom))
        .catch((error) => api.failed('/convert', error));
  }

  // Flies to `place` ({name, lat, lng, km}), at `zoom` or fitting its ring,
  // rings it and offers its photos.
  function goTo(place, zoom) {
    const centre = map.getCenter();
    chosen = Object.assign({}, place, {lng: nearestCopy(place.lng, centre.lng)});
    const at = L.latLng(chosen.lat, chosen.lng);
    if (ring !== null) ring.remove();
    ring = L.circle(at, {radius: chosen.km * 1000, color: kRingColour, weight: 2, dashArray: '6 4', fillOpacity: 0.06,
                         interactive: false}).addTo(map);
    if (zoom === null) {
      map.flyToBounds(ring.getBounds(), {maxZoom: kDeepestPlaceZoom, duration: kFlySeconds});
    } else {
      map.flyTo(at, zoom, {duration: kFlySeconds});
    }
    listButton.hidden = false;
    listButton.title = pageText('listHereTitle', {km: chosen.km.toFixed(chosen.km < 10 ? 1 : 0)});
  }

  function forget() {
    chosen = null;
    if (ring !== null) ring.remove();
    ring = null;
    listButton.hidden = true;
  }

  // Lists the photos within the ring of the place flown to, of the span.
  function listHere() {
    if (chosen === null) return;
    const lng = wrapNumber(chosen.lng, -180, 180, true);
    const query = Object.assign({datum, lng: String(lng), lat: String(chosen.lat), km: String(chosen.km)},
                                spanQuery(state.range));
    api.ask('/near', query)
        .then((answer) => notify(selectedText(answer.data.count)))
        .catch((error) => api.failed('/near', error));
  }

  function onKey(event) {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      moveActive(event.key === 'ArrowDown' ? 1 : -1);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (timer !== null) {
        cancel(timer);
        ask(input.value.trim());
      }
      if (request !== null) {
        enterPending = true;
      } else if (offers.length > 0) {
        choose(Math.max(active, 0));
      }
    } else if (event.key === 'Escape') {
      if (offers.length > 0 || timer !== null || request !== null) {
        // The offers close; the text stays, as it would not in a search field.
        event.preventDefault();
        closeOffers();
      } else {
        forget();
        say('');
      }
    }
  }

  const Control = L.Control.extend({
    options: {position: 'topright'},
    onAdd() {
      const box = L.DomUtil.create('div', 'leaflet-bar search-control');
      input = L.DomUtil.create('input', 'search-input', box);
      input.type = 'search';
      input.placeholder = pageText('searchPlaceholder');
      input.setAttribute('aria-label', pageText('searchLabel'));
      input.setAttribute('role', 'combobox');
      input.setAttribute('aria-autocomplete', 'list');
      input.setAttribute('aria-controls', 'search-offers');
      input.setAttribute('aria-expanded', 'false');
      input.autocomplete = 'off';
      input.spellcheck = false;
      list = L.DomUtil.create('ul', 'search-offers', box);
      list.id = 'search-offers';
      list.setAttribute('role', 'listbox');
      list.hidden = true;
      message = L.DomUtil.create('div', 'search-message', box);
      message.setAttribute('role', 'status');
      message.hidden = true;
      listButton = L.DomUtil.create('button', 'search-list', box);
      listButton.type = 'button';
      listButton.textContent = pageText('listHere');
      listButton.hidden = true;
      L.DomEvent.disableClickPropagation(box);
      L.DomEvent.disableScrollPropagation(box);
      // The map's own keys (arrows pan, +/- zoom) stay out of the box.
      L.DomEvent.on(input, 'keydown keyup keypress', L.DomEvent.stopPropagation);
      L.DomEvent.on(input, 'keydown', onKey);
      L.DomEvent.on(input, 'input', onText);
      L.DomEvent.on(input, 'blur', closeOffers);
      L.DomEvent.on(listButton, 'click', listHere);
      return box;
    },
  });
  new Control().addTo(map);

  return {
    status: () => ({
      text: input.value,
      offers: offers.map((offer) => Object.assign({}, offer.label)),
      active,
      message: message.hidden ? '' : message.textContent,
      chosen: chosen === null ? null : Object.assign({}, chosen),
      listOffered: !listButton.hidden,
    }),
  };
}
