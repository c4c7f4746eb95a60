// Typing, routing and the result list against the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startProgram, launchBrowser, openLauncher, typeQuery, rowTitles, eventually, ARTIFACTS, INSTALLED_APP,
} from '../lib/harness.mjs';

let program;
let browser;

before(async () => {
  // Names that only a search forgiving accents or a typo finds.
  program = await startProgram(undefined, {
    prepareVolume: (root) => {
      for (const name of ['Résumé.pdf', 'invoice_2024.pdf']) writeFileSync(join(root, 'Documents', name), 'x\n');
    },
  });
  browser = await launchBrowser();
  await program.waitIndexReady();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

// Every bound call the page makes, as {method, args}.
function recordCalls(page) {
  const calls = [];
  page.on('request', (req) => {
    if (req.url().endsWith('/bridge/call')) calls.push(JSON.parse(req.postData()));
  });
  return calls;
}

test('the page is served under a strict Content-Security-Policy and runs without violations', async () => {
  const res = await fetch(program.origin + '/');
  const csp = res.headers.get('content-security-policy') || '';
  assert.match(csp, /(script-src|default-src) 'self'/);
  assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval/);
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'report');
  await page.waitForSelector('#result-list .row');
  assert.deepEqual(page.cspViolations, []);
  assert.equal(await page.title(), 'Quorvane - Your Power Assistant');
  await page.close();
});

test('typing routes once, 200 ms after the last key, and shows the matching files', async () => {
  const page = await openLauncher(browser, program);
  const calls = recordCalls(page);
  await typeQuery(page, 'quarterly', 40);
  await eventually(async () => (await rowTitles(page)).includes('quarterly-report.txt'), { message: 'file row' });
  await page.waitForTimeout(400);
  const routed = calls.filter((c) => c.method === 'GetInstantResults').map((c) => c.args[0]);
  assert.deepEqual(routed, ['quarterly']);
  assert.deepEqual(calls.filter((c) => c.method === 'SearchFiles').map((c) => c.args[0]), ['quarterly']);
  const sub = await page.locator('#result-list .row-file .row-sub').first().textContent();
  assert.ok(sub.endsWith('Documents/quarterly-report.txt'), sub);
  await page.close();
});

// A promise with its resolve function, for holding a request back until a test says so.
function gate() {
  let open;
  const passed = new Promise((resolve) => { open = resolve; });
  return { passed, open };
}

test('the bar sweeps while files are searched, without restarting, and settles when they arrive', async () => {
  const page = await openLauncher(browser, program);
  const files = gate();
  const instant = gate();
  await page.route('**/bridge/call', async (route) => {
    const { method } = JSON.parse(route.request().postData());
    if (method === 'SearchFiles') await files.passed;
    await route.continue();
    if (method === 'GetInstantResults') instant.open();
  });
  const bar = page.locator('#search-bar');
  const sweepStart = () => page.evaluate(() => document.querySelector('#search-bar .busy-line')
    .getAnimations().find((a) => a.animationName === 'sweep')?.startTime ?? null);
  await typeQuery(page, 'alphabet');
  await eventually(async () => /\bbusy-searching\b/.test(await bar.getAttribute('class')), { message: 'searching' });
  // A CSS animation has its start time from the frame that first draws it.
  const started = await eventually(sweepStart, { message: 'sweep started' });
  // No instant rows: the indicator is begun again for the files, and keeps its sweep.
  await instant.passed;
  await page.waitForTimeout(150);
  assert.match(await bar.getAttribute('class'), /\bbusy-searching\b/);
  assert.equal(await sweepStart(), started);
  files.open();
  await eventually(async () => /\bbusy-complete\b/.test(await bar.getAttribute('class')), { message: 'complete' });
  assert.deepEqual(await rowTitles(page), ['alphabet.txt']);
  await page.close();
});

test('a late answer of an older pass is not shown', async () => {
  const page = await openLauncher(browser, program);
  const oldAnswer = gate();
  const oldAsked = gate();
  await page.route('**/bridge/call', async (route) => {
    const body = JSON.parse(route.request().postData());
    if (body.method === 'SearchFiles' && body.args[0] === 'alpha') {
      oldAsked.open();
      await oldAnswer.passed;
    }
    await route.continue();
  });
  await typeQuery(page, 'alpha');
  await oldAsked.passed;
  await typeQuery(page, 'bet');
  await eventually(async () => (await rowTitles(page)).join() === 'alphabet.txt', { message: 'alphabet row' });
  oldAnswer.open();
  await page.waitForTimeout(500);
  assert.deepEqual(await rowTitles(page), ['alphabet.txt']);
  await page.close();
});

// The picture each file row shows, by title: its image's source, or '' for a glyph.
function shownIcons(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#result-list .row-file')]
    .map((row) => [row.querySelector('.row-title-text').textContent, row.querySelector('img.row-image')?.src ?? ''])));
}

const isPNG = (src) => /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/.test(src ?? '');

test('file rows show their native icons: asked for once per page, again after a reload and in a second page', async () => {
  const page = await openLauncher(browser, program);
  const calls = recordCalls(page);
  const iconCalls = () => calls.filter((c) => c.method === 'GetIcons');
  await typeQuery(page, 'quarterly');
  const text = await eventually(async () => (await shownIcons(page))['quarterly-report.txt'], { message: 'text icon' });
  assert.ok(isPNG(text), text.slice(0, 60));
  assert.equal(iconCalls().length, 1);
  // Another text file: the page holds its icon, and the answer names it by key only.
  await page.fill('#search-input', 'alphabet');
  await eventually(async () => (await shownIcons(page))['alphabet.txt'] === text, { message: 'held icon' });
  assert.equal(iconCalls().length, 1);
  assert.ok(calls.filter((c) => c.method === 'SearchFiles').length >= 2);

  // A reloaded page holds nothing: it asks again and shows the same icon.
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await typeQuery(page, 'alphabet');
  await eventually(async () => (await shownIcons(page))['alphabet.txt'] === text, { message: 'icon after reload' });
  assert.equal(iconCalls().length, 2);

  const second = await openLauncher(browser, program);
  await typeQuery(second, 'quarterly');
  await eventually(async () => (await shownIcons(second))['quarterly-report.txt'] === text, { message: 'second page' });
  // Documents keep the page's own glyph.
  await second.fill('#search-input', 'invoice_2024');
  const shown = await eventually(async () => {
    const icons = await shownIcons(second);
    return 'invoice_2024.pdf' in icons && icons;
  }, { message: 'document row' });
  assert.equal(shown['invoice_2024.pdf'], '');
  await page.close();
  await second.close();
});

test('the window is asked for 700x600 while results show and 700x70 once closed', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'report');
  await page.waitForSelector('#result-list .row');
  await eventually(async () => {
    const s = await program.shell('WindowGetState');
    return s.width === 700 && s.height === 600;
  }, { message: 'open window size' });
  await page.keyboard.press('Escape');
  await eventually(async () => {
    const s = await program.shell('WindowGetState');
    return s.width === 700 && s.height === 70;
  }, { message: 'closed window size' });
  assert.equal(await page.locator('#search-input').inputValue(), '');
  assert.ok(await page.locator('#results').isHidden());
  const sizes = (await program.shell('ShellLog')).filter((e) => e.op === 'WindowSetSize').map((e) => e.args.join('x'));
  assert.ok(sizes.includes('700x600') && sizes.at(-1) === '700x70', sizes.join());
  await page.close();
});

test('files found only by forgiving accents or a typo carry a mark that says so', async () => {
  const page = await openLauncher(browser, program);
  const marks = async () => page.locator('#result-list .row-file').evaluateAll((rows) => rows.map((r) => [
    r.querySelector('.row-title-text').textContent, r.querySelector('.match-mark')?.title ?? '',
  ]));
  for (const [typed, name, title] of [
    ['resume', 'Résumé.pdf', 'matched ignoring accents'],
    ['invocie', 'invoice_2024.pdf', 'matched allowing one typo'],
  ]) {
    await page.locator('#search-input').fill('');
    await typeQuery(page, typed);
    await eventually(async () => JSON.stringify(await marks()) === JSON.stringify([[name, title]]),
      { message: `marked row for ${typed}` });
    assert.equal(await page.locator('#result-list .match-mark').textContent(), '≈');
  }
  // A plain match carries none.
  await page.locator('#search-input').fill('');
  await typeQuery(page, 'quarterly');
  await eventually(async () => JSON.stringify(await marks()) === JSON.stringify([['quarterly-report.txt', '']]),
    { message: 'plain row' });
  await page.close();
});

test('a search without matches shows the empty state', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'zzqqxxnothing');
  await page.waitForSelector('.empty-state');
  assert.equal(await page.locator('.empty-title').textContent(), 'No results found');
  // The program under test runs on Linux, so the suggestions are extensions found there.
  assert.deepEqual(await page.locator('.empty-text .hint-chip').allTextContents(), ['.desktop', '.sh', '.pdf']);
  assert.equal(await page.locator('#count-label').textContent(), '0 results');
  assert.equal(await page.locator('#position-label').textContent(), '0 / 0');
  await page.close();
});

test('the typed text is highlighted literally, never as markup', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'a&b');
  await eventually(async () => (await rowTitles(page)).includes('a&b notes.txt'), { message: 'a&b row' });
  const title = page.locator('#result-list .row-file .row-title-text', { hasText: 'a&b notes.txt' });
  assert.equal(await title.locator('mark').first().textContent(), 'a&b');
  assert.equal(await title.textContent(), 'a&b notes.txt');
  await page.close();
});

test('instant answers come first and Enter copies without closing the list', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, '15 * 12.5');
  await page.waitForSelector('#result-list .row-instant');
  const first = page.locator('#result-list .row').first();
  assert.match(await first.getAttribute('class'), /row-instant/);
  assert.equal(await first.locator('.row-title-text').textContent(), '187.5');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(400);
  assert.ok(await page.locator('#results').isVisible());
  assert.equal(await page.locator('#search-input').inputValue(), '15 * 12.5');
  await page.close();
});

test('quick actions of the Linux catalogue are matched, and installed applications offered', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'tallowmere');
  await page.waitForSelector('#result-list .row-quick');
  assert.equal(await page.locator('.row-quick .row-title-text').first().textContent(), 'Tallowmere');
  assert.equal(await page.locator('.row-quick .badge-quick').first().textContent(), 'Quick Action');
  await page.locator('#search-input').fill('');
  // An installed application is shown by its entry's name, not its file's.
  await typeQuery(page, 'lumen');
  await eventually(async () => (await page.locator('.row-quick .row-title-text').allTextContents())
    .includes(INSTALLED_APP.name), { message: 'installed application quick action' });
  await page.close();
});

test('key press to painted rows is measured and the open list is captured', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'report', 0);
  await page.waitForSelector('#result-list .row');
  const ms = await eventually(() => page.evaluate(() => {
    const m = performance.getEntriesByName('qv-key-to-rows', 'measure').at(-1);
    return m ? m.duration : 0;
  }), { message: 'paint measure' });
  console.log(`key press -> rows painted: ${ms.toFixed(1)} ms (includes the 200 ms typing pause)`);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: ARTIFACTS + 'result-list.png' });
  await page.close();
});
