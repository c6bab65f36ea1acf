import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cleanClassList, parseClassList, pupilsOf } from '../../dist/js/class-list.js';

test('clean-up: cells become one pupil per line, and a second press changes nothing', () => {
  const cases = [
    ['"Lee, Ann";Zoe', '"Lee, Ann"\nZoe', ['Lee, Ann', 'Zoe']],
    ['Ann, Bo,\tCy;Di\n\nEd', 'Ann\nBo\nCy\nDi\nEd', ['Ann', 'Bo', 'Cy', 'Di', 'Ed']],
    ['"Smith, John"\r\n"O""Neil; Pat"', '"Smith, John"\n"O""Neil; Pat"', ['Smith, John', 'O"Neil; Pat']],
    ['"Two\nlines"', 'Two lines', ['Two lines']],
    ['"never closed, Bo', '"never closed\nBo', ['"never closed', 'Bo']],
    ['"""Ann"" Lee"', '"""Ann"" Lee"', ['"Ann" Lee']],
    ['Mary-Jane O"Brien', 'Mary-Jane O"Brien', ['Mary-Jane O"Brien']],
  ];
  for (const [pasted, cleaned, pupils] of cases) {
    const once = cleanClassList(pasted);
    assert.equal(once, cleaned, pasted);
    assert.equal(cleanClassList(once), once, `second press on ${JSON.stringify(pasted)}`);
    assert.deepEqual(parseClassList(once), pupils, `pupils of ${JSON.stringify(pasted)}`);
  }
});

test('reading a stored list: blank lines skipped, the same name once, old unquoted lists as before', () => {
  assert.deepEqual(parseClassList('Ann\n\n  Bo  \n'), ['Ann', 'Bo']);
  assert.deepEqual(pupilsOf('Ann\nBo\nAnn'), ['Ann', 'Bo']);
  assert.deepEqual(parseClassList('Lee, Ann\n"quoted" tail'), ['Lee, Ann', '"quoted" tail']);
  assert.deepEqual(parseClassList(null), []);
});
