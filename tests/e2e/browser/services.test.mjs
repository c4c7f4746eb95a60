// The launcher against the service stand-in: the clipboard history it starts with,
// an assistant answer typed out as Markdown, and the browser sign-in of "/login".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  configDir, startProgram, startStandin, standinPath, launchBrowser, openLauncher, typeQuery, rowTitles, eventually,
} from '../lib/harness.mjs';

const HISTORY = JSON.stringify({
  history: [
    { id: 'h1', type: 'text', text: 'copied yesterday', sourceApp: 'editor', createdAt: 1700000000 },
  ],
  pinned: [
    { id: 'p1', type: 'text', text: 'pinned snippet', createdAt: 1700000001, pinned: true },
  ],
  version: 1,
}, null, 2);

let standin;
let program;
let browser;
// Tests take their skip option when they are declared, so it is decided here.
const skip = {
  skip: existsSync(standinPath()) ? false : 'the service stand-in is not built (target quorvane-service-standin)',
};

before(async () => {
  if (skip.skip) return;
  standin = await startStandin();
  program = await startProgram(undefined, {
    env: { QUORVANE_SERVICE_URL: standin.origin },
    configFiles: { 'clipboard_history.json': HISTORY },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await standin?.stop();
});

test('clipboard mode lists the stored history, pinned first, and a pin survives in the history file', skip, async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'clipboard:');
  await eventually(async () => (await rowTitles(page)).length === 2, { message: 'two clipboard rows' });
  assert.deepEqual(await rowTitles(page), ['pinned snippet', 'copied yesterday']);
  assert.equal(await page.locator('#count-label').textContent(), '2 clipboard items · 1 pinned');

  // A change made through the bridge comes back to the page as "clipboard-updated".
  await program.call('PinClipboardItem', 'h1');
  const items = await program.call('GetClipboardItems', '');
  assert.deepEqual(items.map((i) => [i.text, Boolean(i.pinned)]),
    [['copied yesterday', true], ['pinned snippet', true]]);
  await program.call('DeleteClipboardItem', 'p1');
  await eventually(async () => JSON.stringify(await rowTitles(page)) === '["copied yesterday"]',
    { message: 'the page redrawn from the event' });
  // Two seconds after the last change the history is written.
  const file = join(configDir(program.home), 'clipboard_history.json');
  const saved = await eventually(() => {
    const state = JSON.parse(readFileSync(file, 'utf8'));
    return state.history.length === 0 && state.pinned.length === 1 ? state : null;
  }, { message: 'history file saved' });
  assert.equal(saved.pinned[0].id, 'h1');
  await page.close();
});

test('a question is answered by the gateway and typed out as Markdown', skip, async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'what is rust?');
  await eventually(async () => (await page.locator('#ai-status').textContent()) === 'Ready',
    { message: 'answer typed out' });
  const text = page.locator('#ai-text');
  assert.equal(await text.locator('strong').first().textContent(), 'Stand-in answer:');
  assert.match(await text.textContent(), /you asked "what is rust\?"/);
  const asked = await standin.requests('/api/quorvane/ai');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].body.requestType, 'general');
  assert.match(asked[0].body.usageKey, /^guest-[0-9a-f]{32}$/);
  assert.equal(asked[0].body.authToken, undefined);
  await page.close();
});

test('"/login" signs in through the browser and the page hears of it', skip, async () => {
  const page = await openLauncher(browser, program);
  await page.evaluate(() => {
    window.__auth = [];
    window.quorvane.events.on('auth-updated', (status) => window.__auth.push(status));
  });
  await typeQuery(page, '/login');
  await page.waitForSelector('#login-panel:not([hidden])');
  assert.equal(await page.locator('#login-primary').textContent(), 'Sign in with browser');
  await page.locator('#login-primary').click();

  // The launcher asks the desktop to open the service's sign-in page; the browser
  // follows it back to the launcher's loopback callback.
  const signIn = await eventually(() => program.opened().find((u) => u.startsWith(`${standin.origin}/api/quorvane/auth?`)),
    { message: 'sign-in page opened' });
  const tab = await browser.context.newPage();
  await tab.goto(signIn);
  assert.equal(await tab.title(), 'Quorvane Connected');
  await tab.close();

  const signedIn = await eventually(
    () => page.evaluate(() => window.__auth.find((s) => s.authenticated)),
    { message: 'signed-in status event' });
  assert.equal(signedIn.username, 'Ada');
  assert.equal(signedIn.email, 'ada@example.com');
  assert.equal(signedIn.message, 'Signed in successfully.');
  // The panel closes itself after a successful sign-in.
  await page.waitForSelector('#login-panel', { state: 'hidden' });
  assert.equal((await program.call('GetAuthStatus')).authenticated, true);

  // From now on the gateway gets the validated token.
  await program.call('AskAI', 'still there?');
  const validated = await standin.requests('/api/quorvane/validate');
  const asked = await standin.requests('/api/quorvane/ai');
  assert.equal(asked.at(-1).body.authToken, validated.at(-1).body.token);
  await page.close();
});

test('once Escape has closed clipboard mode, a change to the history leaves the launcher closed', skip, async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'clipboard:');
  await eventually(async () => (await rowTitles(page)).length > 0, { message: 'clipboard rows' });
  await page.locator('#search-input').press('Escape');
  await page.waitForSelector('#results', { state: 'hidden' });
  // Heard after the page's own listener, which was there first.
  await page.evaluate(() => {
    window.__clipboardChanges = 0;
    window.quorvane.events.on('clipboard-updated', () => { window.__clipboardChanges += 1; });
  });
  const [item] = await program.call('GetClipboardItems', '');
  await program.call(item.pinned ? 'UnpinClipboardItem' : 'PinClipboardItem', item.id);
  await eventually(() => page.evaluate(() => window.__clipboardChanges > 0), { message: 'change heard' });
  assert.ok(await page.locator('#results').isHidden());
  assert.equal(await page.locator('#search-input').inputValue(), '');
  await page.close();
});
