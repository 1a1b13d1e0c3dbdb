import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {offerParts, parseCoordinates, placeRadiusKm, positionText} from '../js/search.js';

describe('parseCoordinates', () => {
  const beijing = {lat: 39.9087, lng: 116.3975};
  const sydney = {lat: -33.8688, lng: 151.2093};
  const newYork = {lat: 40.6892, lng: -74.0445};
  const cases = [
    // Latitude first, however they are written.
    ['a comma', '39.9087, 116.3975', beijing],
    ['a blank', '39.9087 116.3975', beijing],
    ['blanks around', '  39.9087 ,116.3975\t', beijing],
    ['a Chinese comma', '39.9087，116.3975', beijing],
    ['a semicolon', '39.9087;116.3975', beijing],
    ['hemisphere letters', '39.9087N 116.3975E', beijing],
    ['small letters', '39.9087n, 116.3975e', beijing],
    ['degree signs and blanks', '39.9087° N, 116.3975° E', beijing],
    ['degree signs alone', '39.9087°, 116.3975°', beijing],
    ['letters before', 'N39.9087 E116.3975', beijing],
    ['letters with no blank between', '39.9087N116.3975E', beijing],
    ['letters naming longitude first', '116.3975E 39.9087N', beijing],
    ['south and east', '33.8688S, 151.2093E', sydney],
    ['north and west', '40.6892° N 74.0445° W', newYork],
    ['signs', '-33.8688, 151.2093', sydney],
    ['a plus sign', '+40.6892 -74.0445', newYork],
    ['whole numbers', '0 0', {lat: 0, lng: 0}],
    ['no digit before the point', '.5 -.25', {lat: 0.5, lng: -0.25}],
    ['the edges', '-90, 180', {lat: -90, lng: 180}],
    // Out of range: refused, quietly.
    ['latitude beyond 90', '91, 116', {outOfRange: true}],
    ['longitude beyond 180', '39.9, 180.5', {outOfRange: true}],
    ['south beyond 90', '90.1S 10E', {outOfRange: true}],
    ['longitude typed first without letters', '116.3975, 39.9087', {outOfRange: true}],
    // Not coordinates at all.
    ['a name', 'Paris', null],
    ['a name with a number', 'Paris 75', null],
    ['one number', '39.9087', null],
    ['three numbers', '39.9 116.4 50', null],
    ['two latitudes', '39.9N 40.1S', null],
    ['two longitudes', '116.4E 117.2W', null],
    ['a sign and a letter', '-33.8688S 151.2093E', null],
    ['two letters on one number', 'N39.9N 116.4E', null],
    ['digits run together', '39.9087116.3975', null],
    ['digits run together, a letter at the end', '39.9087116.3975E', null],
    ['an exponent', '1e5 2', null],
    ['an empty text', '', null],
    ['a comma alone', ',', null],
    ['numbers with commas for points', '39,9087 116,3975', null],
  ];
  for (const [name, text, expected] of cases) {
    test(name, () => assert.deepEqual(parseCoordinates(text), expected));
  }
});

test('placeRadiusKm grows with the logarithm of the population from 2 km to 30 km', () => {
  const cases = [[0, 2], [500, 2], [1000, 2], [10000, 7.75], [100000, 13.5], [1e6, 19.25], [1e7, 25], [1e9, 30],
                 [undefined, 2], ['x', 2]];
  for (const [population, km] of cases) assert.ok(Math.abs(placeRadiusKm(population) - km) < 1e-9, `${population}: ${placeRadiusKm(population)}`);
});

test('offerParts names a place and its region in the page\'s language with its country', () => {
  const beijing = {name: 'Beijing', chinese: '北京', country: 'CN', region: '22', region_name: 'Beijing', region_chinese: '北京市'};
  const paris = {name: 'Paris', chinese: '', country: 'US', region: 'TX', region_name: 'Texas', region_chinese: ''};
  const cases = [
    ['zh', beijing, {name: '北京', other: 'Beijing', where: '北京市 · CN'}],
    ['en', beijing, {name: 'Beijing', other: '', where: 'Beijing · CN'}],
    ['zh', paris, {name: 'Paris', other: '', where: 'Texas · US'}],
    ['en', {...paris, region_name: ''}, {name: 'Paris', other: '', where: 'TX · US'}],
    ['en', {...beijing, region_name: '', region_chinese: ''}, {name: 'Beijing', other: '', where: 'CN'}],
    ['zh', {...paris, region: '', region_name: ''}, {name: 'Paris', other: '', where: 'US'}],
    // An answer from before the regions were named.
    ['en', {name: 'Paris', chinese: '', country: 'FR', region: '11'}, {name: 'Paris', other: '', where: 'FR'}],
  ];
  for (const [language, place, parts] of cases) assert.deepEqual(offerParts(place, language), parts, `${language} ${place.name}`);
});

test('positionText shows at most six decimals', () => {
  assert.equal(positionText({lat: 39.9087, lng: 116.3975}), '39.9087, 116.3975');
  assert.equal(positionText({lat: -33.123456789, lng: 0}), '-33.123457, 0');
});
