// The page's icons of file answers: kept by key, asked for once per key, and an
// answer that cannot be read in part still gives the rows that can.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createIconStore } from '../../../frontend/js/icons.js';
import { answerIconKeys, fileRows } from '../../../frontend/js/rows.js';

const FIELDS = ['Path', 'Name', 'IsDir', 'IconPath', 'IconKey'];
const answerOf = (iconKeys, ...rows) => ({ fields: FIELDS, rows, iconKeys });
const row = (path, key) => [path, path.slice(path.lastIndexOf('/') + 1), false, 'file', key];
const ICONS = { a: 'data:image/png;base64,AA', b: 'data:image/png;base64,BB', c: 'data:image/png;base64,CC' };

// A stand-in for App.GetIcons that answers the keys it knows (or fails), and
// records what each call asked for.
function iconCalls({ known = ICONS, fail = false } = {}) {
  const calls = [];
  const getIcons = (keys) => new Promise((resolve, reject) => {
    calls.push(keys);
    if (fail) reject(new Error('bridge down'));
    else resolve(Object.fromEntries(keys.filter((k) => k in known).map((k) => [k, known[k]])));
  });
  return { calls, getIcons };
}

test('a page asks once for the icons it does not hold, then answers from what it keeps', async () => {
  const store = createIconStore();
  const { calls, getIcons } = iconCalls();
  const first = answerOf(['a', 'b'], row('/x/1.png', 0), row('/x/2.txt', 1), row('/x/3.png', 0), row('/x', -1));
  await store.fetchFor(first, getIcons);
  assert.deepEqual(fileRows(first, store.get).map((r) => r.iconData), [ICONS.a, ICONS.b, ICONS.a, '']);
  // The next answer names a held icon and a new one: only the new one is asked for.
  const second = answerOf(['b', 'c'], row('/y/1.txt', 0), row('/y/2.sh', 1));
  await store.fetchFor(second, getIcons);
  await store.fetchFor(first, getIcons);
  assert.deepEqual(calls, [['a', 'b'], ['c']]);
  assert.deepEqual(fileRows(second, store.get).map((r) => r.iconData), [ICONS.b, ICONS.c]);
});

test('answers read at once share one call for the same key; a dropped answer still brings its icons', async () => {
  const store = createIconStore();
  const { calls, getIcons } = iconCalls();
  const stale = answerOf(['a'], row('/x/1.png', 0));
  const current = answerOf(['a', 'b'], row('/x/2.png', 0), row('/x/3.txt', 1));
  const staleRead = store.fetchFor(stale, getIcons); // the page drops this answer unread
  await store.fetchFor(current, getIcons);
  await staleRead;
  assert.deepEqual(calls, [['a'], ['b']]);
  assert.deepEqual(fileRows(current, store.get).map((r) => r.iconData), [ICONS.a, ICONS.b]);
});

test('an icon that cannot be had leaves the glyph, and a later answer asks again', async () => {
  const cases = [
    ['the call fails', { fail: true }],
    ['the application no longer holds the key', { known: {} }],
  ];
  for (const [name, how] of cases) {
    const store = createIconStore();
    const failing = iconCalls(how);
    const answer = answerOf(['a'], row('/x/1.png', 0));
    await store.fetchFor(answer, failing.getIcons);
    assert.deepEqual(fileRows(answer, store.get).map((r) => r.iconData), [''], name);
    const working = iconCalls();
    await store.fetchFor(answer, working.getIcons);
    assert.deepEqual(working.calls, [['a']], name);
    assert.deepEqual(fileRows(answer, store.get).map((r) => r.iconData), [ICONS.a], name);
  }
});

test('a store keeps at most its bound, the least recently shown going first', async () => {
  const store = createIconStore(2);
  const { calls, getIcons } = iconCalls();
  await store.fetchFor(answerOf(['a', 'b']), getIcons);
  assert.equal(store.get('a'), ICONS.a); // a is now the more recent
  await store.fetchFor(answerOf(['c']), getIcons);
  assert.equal(store.size(), 2);
  assert.deepEqual([store.get('a'), store.get('b'), store.get('c')], [ICONS.a, '', ICONS.c]);
  await store.fetchFor(answerOf(['b']), getIcons);
  assert.deepEqual(calls, [['a', 'b'], ['c'], ['b']]);
});

test('malformed answers give the rows that can be read, and ask only for real keys', async () => {
  const held = (key) => ICONS[key] || '';
  const cases = [
    ['a key position past the table', answerOf(['a'], row('/1', 0), row('/2', 4)), [ICONS.a, '']],
    ['a key position that is no number', answerOf(['a'], row('/1', '0'), row('/2', null)), ['', '']],
    ['a key that is no text', answerOf([7, 'b'], row('/1', 0), row('/2', 1)), ['', ICONS.b]],
    ['no key table', { fields: FIELDS, rows: [row('/1', 0)] }, ['']],
    ['a row of another length', answerOf(['a'], row('/1', 0), ['/short']), [ICONS.a]],
    ['a row that is no list', answerOf(['a'], 'row', row('/2', 0)), [ICONS.a]],
    ['rows that are no list', answerOf(['a'], 'rows'), []],
    ['no answer', null, []],
    ['an old plain list', [{ Path: '/1', IconData: ICONS.c }, 3], [ICONS.c]],
  ];
  for (const [name, answer, want] of cases) {
    assert.deepEqual(fileRows(answer, held).map((r) => r.iconData), want, name);
  }
  assert.deepEqual(answerIconKeys(answerOf(['a', 7, '', 'a', null, 'b'])), ['a', 'b']);
  assert.deepEqual(answerIconKeys({ iconKeys: 'a' }), []);
  const store = createIconStore();
  const { calls, getIcons } = iconCalls();
  await store.fetchFor(answerOf([7, null]), getIcons);
  await store.fetchFor(null, getIcons);
  await store.fetchFor(answerOf(['a']), null);
  assert.deepEqual(calls, []);
});
