// Clipboard capture end to end: the launcher (browser shell) on a private Xvfb
// display, a copy made there with xclip, and the page in clipboard mode showing it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  startProgram, launchBrowser, openLauncher, typeQuery, rowTitles, eventually, onPath, startXvfb,
} from '../lib/harness.mjs';

let xvfb;
let program;
let browser;
const copies = [];
const skip = { skip: onPath('Xvfb') && onPath('xclip') ? false : 'Xvfb and xclip are needed (scripts/install-deps)' };

before(async () => {
  if (skip.skip) return;
  xvfb = await startXvfb();
  program = await startProgram(undefined, {
    env: {
      DISPLAY: xvfb.display,
      // No session bus: the first-launch notification fails quickly instead of starting one.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/quorvane-e2e-bus',
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  for (const c of copies) c.kill('SIGTERM');
  await browser?.close();
  await program?.stop();
  await xvfb?.stop();
});

// Puts text on the display's clipboard; xclip keeps serving it until it is killed.
function copy(text) {
  const proc = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'],
    { env: { PATH: process.env.PATH, DISPLAY: xvfb.display }, stdio: ['pipe', 'ignore', 'ignore'] });
  proc.stdin.end(text);
  copies.push(proc);
}

test('a copy on the desktop appears in clipboard mode without retyping', skip, async () => {
  await eventually(() => /✓ Clipboard history active/.test(program.stderr()),
    { message: 'capture running' });
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'clipboard:');
  await page.waitForSelector('.empty-state');

  copy('copied on the desktop');
  await eventually(async () => (await rowTitles(page)).includes('copied on the desktop'),
    { message: 'captured row' });
  copy('and then this');
  await eventually(async () => JSON.stringify(await rowTitles(page)) === '["and then this","copied on the desktop"]',
    { message: 'newest first' });
  const items = await program.call('GetClipboardItems', '');
  assert.equal(items[0].type, 'text');
  await page.close();
});

test('without a display the history is kept and the reason is logged', async () => {
  const headless = await startProgram(undefined, { configFiles: { 'clipboard_history.json': JSON.stringify({
    history: [{ id: 'a', type: 'text', text: 'kept', createdAt: 1 }], pinned: [],
  }) } });
  try {
    assert.deepEqual((await headless.call('GetClipboardItems', '')).map((i) => i.text), ['kept']);
    assert.match(headless.stderr(), /Warning: clipboard watcher unavailable: no X display: DISPLAY is not set/);
  } finally {
    await headless.stop();
  }
});
