// The page under the locales of minimal installs and of modifier-carrying locales:
// the program gets them from LANG, the page as the browser's language, and neither
// is a tag the browser's Intl accepts as it stands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startProgram, launchBrowser, openLauncher, typeQuery, rowTitles, eventually,
} from '../lib/harness.mjs';

// LANG for the program, and the browser's language as the page sees it.
const LOCALES = [
  { lang: 'C.UTF-8', browser: 'C.UTF-8' },
  { lang: 'POSIX', browser: 'c' },
  { lang: 'sr_RS.UTF-8@latin', browser: 'sr_RS@latin' },
];

const running = [];

before(async () => {
  for (const locale of LOCALES) {
    const program = await startProgram(undefined, { env: { LANG: locale.lang, LC_ALL: locale.lang } });
    running.push({ locale, program, browser: await launchBrowser({ lang: locale.browser }) });
  }
  for (const { program } of running) await program.waitIndexReady();
});

after(async () => {
  for (const { browser, program } of running) {
    await browser?.close();
    await program?.stop();
  }
});

test('lists of several files are drawn with their counts under every locale', async () => {
  for (const { locale, program, browser } of running) {
    const page = await openLauncher(browser, program);
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    assert.equal(await page.evaluate(() => navigator.language), locale.browser.replace(/_/g, '-'));
    // Two launches give the file rows a launch count and a last-launch tooltip.
    const report = `${program.volume}/Documents/quarterly-report.txt`;
    await program.call('RecordLaunch', report);
    await program.call('RecordLaunch', report);

    await typeQuery(page, 'report');
    await eventually(async () => {
      const titles = await rowTitles(page);
      return titles.includes('quarterly-report.txt') && titles.includes('report-notes.md');
    }, { message: `two file rows under ${locale.lang}` });
    assert.match(await page.locator('#count-label').textContent(), /^\d+ results$/, locale.lang);
    await eventually(async () => !/\bbusy-searching\b/.test(await page.locator('#search-bar').getAttribute('class')),
      { message: `the search bar settling under ${locale.lang}` });
    const launched = page.locator('#result-list .row-file', { hasText: 'quarterly-report.txt' }).locator('.row-meta');
    assert.match(await launched.textContent(), /Launched 2x/, locale.lang);
    assert.deepEqual(errors, [], locale.lang);
    await page.close();
  }
});
