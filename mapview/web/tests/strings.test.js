import assert from 'node:assert/strict';
import {after, describe, test} from 'node:test';

import {gapText, lengthText} from '../js/tracks.js';
import {labelOf} from '../js/timeline.js';
import {selectedText} from '../js/select.js';
import {currentLanguage, kTexts, languageOf, pageText, setLanguage} from '../js/strings.js';

const kChinese = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

// Every text of a table, with counts of one and of several put in.
function everyText(table) {
  const values = {count: 2, first: '2026-05-01', last: '2026-05-03', value: 3, s: 5, m: 4, h: 2, gap: '5 s',
                  position: '39.9, 116.4', km: 25};
  return Object.entries(table).flatMap(([key, entry]) =>
    typeof entry === 'function' ? [[key, entry(values)], [key, entry({...values, count: 1})]] : [[key, entry]]);
}

describe('the page\'s texts', () => {
  after(() => setLanguage('zh'));

  test('both languages name the same texts, and the English ones hold no Chinese', () => {
    assert.deepEqual(Object.keys(kTexts.en).sort(), Object.keys(kTexts.zh).sort());
    for (const [key, shown] of everyText(kTexts.en)) {
      assert.ok(!kChinese.test(shown), `${key}: ${shown}`);
      assert.ok(!shown.includes('undefined'), `${key}: ${shown}`);
    }
  });

  test('are Chinese unless English is asked for, and an unknown key throws', () => {
    assert.equal(languageOf('en'), 'en');
    for (const name of [null, '', 'zh', 'EN', 'fr']) assert.equal(languageOf(name), 'zh', String(name));
    setLanguage('zh');
    assert.equal(pageText('selected', {count: 3}), '已选择 3 张照片');
    assert.throws(() => pageText('noSuchText'));
  });

  test('the texts built from counts and spans follow the language', () => {
    const day = 1777593600;
    const answer = {generation: 1, unit: 'day', undated: 1, buckets: [[day, 4], [day + 2 * 86400, 1]]};
    const cases = [
      ['zh', () => selectedText(1), '已选择 1 张照片'],
      ['en', () => selectedText(1), '1 photo selected'],
      ['en', () => selectedText(2), '2 photos selected'],
      ['zh', () => lengthText(12345), '12.3 公里'],
      ['en', () => lengthText(850), '850 m'],
      ['zh', () => gapText(185), '距最近轨迹点 3 分 5 秒'],
      ['en', () => gapText(7440), '2 h 4 min from the nearest track point'],
      ['en', () => labelOf(null, null, 0).text, 'No photos with a date taken'],
    ];
    for (const [language, make, expected] of cases) {
      setLanguage(language);
      assert.equal(currentLanguage(), language);
      assert.equal(make(), expected);
    }
    setLanguage('en');
    assert.deepEqual(labelOf(answer, {from: day, to: day + 86400, generation: 1}, 4),
                     {text: '2026-05-01\n4 photos', title: '1 more photo has no date taken and is not in the chosen span'});
    assert.deepEqual(labelOf(answer, null, 5).text, '2026-05-01 to 2026-05-03\nAll 5 photos');
  });
});
