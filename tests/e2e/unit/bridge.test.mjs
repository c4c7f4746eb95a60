// The page's bridge over the WebView2 window shell's transport: a stand-in for
// window.chrome.webview answers as the Windows host does, with the call's id and the
// envelope, and posts events as {"event", "payload"}.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../../frontend/bridge.js', import.meta.url), 'utf8');

// Loads bridge.js in a window whose chrome.webview hands each posted message to `host`.
function pageWith(host) {
  const listeners = [];
  const posted = [];
  const webview = {
    addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
    postMessage: (message) => {
      posted.push(structuredClone(message));
      host(structuredClone(message), (reply) => listeners.forEach((fn) => fn({ data: structuredClone(reply) })));
    },
  };
  const window = { chrome: { webview }, location: { hash: '' } };
  vm.runInNewContext(source, { window, console, Promise, Object, Map, Set, Array, String, Error, JSON });
  return { quorvane: window.quorvane, posted, deliver: (m) => listeners.forEach((fn) => fn({ data: m })) };
}

test('calls and shell operations go out with ids and come back matched by id, in any order', async () => {
  const held = [];
  const page = pageWith((message, reply) => held.push(() => {
    if (message.kind === 'call') reply({ id: message.id, result: `${message.method}(${message.args.join(',')})` });
    else reply({ id: message.id, error: `${message.op} refused` });
  }));
  assert.equal(page.quorvane.shell.kind, 'window');
  const first = page.quorvane.App.GetInstantResults('2+3*4');
  const second = page.quorvane.App.SearchFiles('report');
  const third = page.quorvane.shell.WindowSetSize(700, 400);
  assert.deepEqual(page.posted, [
    { id: 1, kind: 'call', method: 'GetInstantResults', args: ['2+3*4'] },
    { id: 2, kind: 'call', method: 'SearchFiles', args: ['report'] },
    { id: 3, kind: 'shell', op: 'WindowSetSize', args: [700, 400] },
  ]);
  // Answered last first: each promise still gets its own answer.
  held.reverse().forEach((answer) => answer());
  assert.equal(await first, 'GetInstantResults(2+3*4)');
  assert.equal(await second, 'SearchFiles(report)');
  await assert.rejects(third, { message: 'WindowSetSize refused' });
});

test('events reach their listeners; stray and repeated replies are ignored', async () => {
  let answer;
  const page = pageWith((message, reply) => { answer = () => reply({ id: message.id, result: 14 }); });
  const seen = [];
  page.quorvane.events.on('hotkey-show', (payload) => seen.push(['hotkey-show', payload]));
  page.quorvane.events.on('index-progress', (payload) => seen.push(['index-progress', payload]));
  page.deliver({ event: 'hotkey-show', payload: null });
  page.deliver({ event: 'index-progress', payload: { phase: 'scan' } });
  page.deliver({ id: 99, result: 'nobody asked' });
  page.deliver('not an object');
  const pending = page.quorvane.App.IsVisible();
  answer();
  answer();
  assert.equal(await pending, 14);
  assert.deepEqual(seen, [['hotkey-show', null], ['index-progress', { phase: 'scan' }]]);
});
