// Web mode, clipboard mode, the assistant card and the preview panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startProgram, launchBrowser, openLauncher, typeQuery, settledRowTitles, eventually,
} from '../lib/harness.mjs';

let program;
let browser;

before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('a bare host in web mode opens after the typing pause, once', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'web: www.example.org');
  await page.waitForSelector('#web-card:not([hidden])');
  assert.equal(await page.locator('#web-status').textContent(), 'Pause to open automatically');
  await eventually(() => program.opened().includes('https://www.example.org'), { message: 'opened host' });
  await eventually(async () => (await page.locator('#web-status').textContent()) === 'Opened in default browser',
    { message: 'opened status' });
  const chips = await page.locator('#web-chips .chip').allTextContents();
  assert.equal(chips.length, 2);
  assert.equal(chips[0], 'example.org');
  const opens = program.opened().filter((u) => u === 'https://www.example.org').length;
  await page.locator('#search-input').press('Backspace');
  await typeQuery(page, 'g');
  await page.waitForTimeout(2800);
  assert.equal(await page.locator('#web-status').textContent(), 'Ready to open');
  assert.equal(program.opened().filter((u) => u === 'https://www.example.org').length, opens);
  await page.close();
});

test('words in web mode open the search page with the words as q', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'web: pizza recipe');
  const url = await eventually(() => program.opened().find((u) => u.includes('q=pizza+recipe')),
    { message: 'search opened' });
  assert.match(url, /^https:\/\/www\.google\.[a-z.]+\/search\?q=pizza\+recipe/);
  await page.close();
});

test('clipboard mode with an empty history shows its empty state', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'CLIPBOARD:');
  // The file search may draw its own empty state first; wait for clipboard mode's.
  await page.locator('.empty-title', { hasText: 'Clipboard is calm.' }).waitFor();
  assert.equal(await page.locator('#count-label').textContent(), '0 clipboard items');
  await page.close();
});

test('a hostile assistant answer renders inert and its links open outside the launcher', async () => {
  const page = await openLauncher(browser, program);
  const outside = [];
  page.on('request', (req) => {
    if (!req.url().startsWith(program.origin)) outside.push(req.url());
  });
  const hostile = [
    'Here is **bold** and a [safe link](https://example.org/docs).',
    '<img src="http://127.0.0.1:9/raw.png" onerror="window.__pwned = 1">',
    '![remote](http://127.0.0.1:9/md.png)',
    '[bad](javascript:window.__pwned=2) <script>window.__pwned = 3</script>',
    '<a href="#" onclick="window.__pwned = 4">x</a> <svg onload="window.__pwned = 5"></svg>',
  ].join('\n\n');
  await page.route('**/bridge/call', async (route) => {
    const body = JSON.parse(route.request().postData());
    if (body.method === 'AskAI') {
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: hostile }) });
      return;
    }
    await route.continue();
  });
  await typeQuery(page, 'is this safe?');
  await eventually(async () => (await page.locator('#ai-status').textContent()) === 'Ready',
    { message: 'answer typed out' });
  const text = page.locator('#ai-text');
  assert.equal(await text.locator('strong').first().textContent(), 'bold');
  assert.equal(await text.locator('img, script, svg, iframe').count(), 0);
  assert.equal(await text.locator('[onerror], [onclick], [onload]').count(), 0);
  assert.equal(await text.locator('a[href^="javascript"]').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  const pageUrl = page.url();
  await text.locator('a', { hasText: 'safe link' }).click();
  await eventually(() => program.opened().includes('https://example.org/docs'), { message: 'link opened by the shell' });
  assert.equal(page.url(), pageUrl);
  assert.deepEqual(outside, []);
  await page.close();
});

test('resting on a text file previews its first 60 numbered lines; executables are never previewed', async () => {
  await program.waitIndexReady();
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'quarterly');
  await eventually(async () => (await settledRowTitles(page)).includes('quarterly-report.txt'), { message: 'row' });
  await page.locator('#result-list .row').first().hover();
  await page.waitForSelector('#preview-panel:not([hidden]) .line');
  assert.equal(await page.locator('#preview-panel .line').count(), 60);
  assert.equal(await page.locator('#preview-panel .line-text').first().textContent(), 'line 1 of the quarterly report');
  await page.keyboard.press('ArrowDown');
  assert.ok(await page.locator('#preview-panel').isHidden());

  await page.locator('#search-input').fill('');
  await typeQuery(page, 'setup.exe');
  await eventually(async () => (await settledRowTitles(page)).includes('setup.exe'), { message: 'exe row' });
  const previews = [];
  page.on('request', (req) => {
    if (req.url().endsWith('/bridge/call') && JSON.parse(req.postData()).method === 'GetFilePreview') previews.push(1);
  });
  await page.locator('#result-list .row', { hasText: 'setup.exe' }).hover();
  await page.waitForTimeout(1300);
  assert.ok(await page.locator('#preview-panel').isHidden());
  assert.equal(previews.length, 0);
  await page.close();
});

test('"/login" opens the sign-in panel after its delay, and another key cancels it', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, '/login');
  await page.waitForTimeout(1000);
  await typeQuery(page, 'x');
  await page.waitForTimeout(2600);
  assert.ok(await page.locator('#login-panel').isHidden());

  await page.locator('#search-input').press('Backspace');
  await page.waitForSelector('#login-panel:not([hidden])');
  assert.equal(await page.locator('#login-heading').textContent(), 'Quorvane Account');
  assert.equal(await page.locator('#login-secondary').textContent(), 'Not now');
  await page.locator('#login-secondary').click();
  assert.ok(await page.locator('#login-panel').isHidden());
  assert.equal(await page.locator('#search-input').inputValue(), '');
  await page.close();
});

test('an update shows its banner with four notes and sizes the closed window for it', async () => {
  const page = await browser.context.newPage();
  await page.route('**/bridge/call', async (route) => {
    const body = JSON.parse(route.request().postData());
    if (body.method === 'GetUpdateStatus') {
      await route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ result: {
          currentVersion: '1.0.2', latestVersion: '1.1.0', downloadUrl: 'https://example.org/download',
          releaseNotes: ['one', 'two', 'three', 'four', 'five', 'six'], hasUpdate: true,
        } }),
      });
      return;
    }
    await route.continue();
  });
  await page.goto(program.url);
  await page.waitForSelector('#update-banner:not([hidden])');
  assert.equal(await page.locator('#update-version').textContent(), 'v1.1.0');
  assert.deepEqual(await page.locator('#update-notes li').allTextContents(), ['one', 'two', 'three', 'four']);
  await eventually(async () => (await program.shell('WindowGetState')).height === 212, { message: 'banner height' });
  await page.locator('#update-download').click();
  await eventually(() => program.opened().includes('https://example.org/download'), { message: 'download opened' });
  await page.locator('#update-dismiss').click();
  assert.ok(await page.locator('#update-banner').isHidden());
  await eventually(async () => (await program.shell('WindowGetState')).height === 70, { message: 'closed height' });
  await page.close();
});
