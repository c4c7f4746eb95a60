// Escape with an empty field asks the shell to quit; the program stops cleanly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, launchBrowser, openLauncher, typeQuery, eventually } from '../lib/harness.mjs';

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

test('the first Escape clears the field, the second quits the program with status 0', async () => {
  const page = await openLauncher(browser, program);
  const shellOps = [];
  page.on('request', (req) => {
    if (req.url().endsWith('/bridge/shell')) shellOps.push(JSON.parse(req.postData()).op);
  });
  await typeQuery(page, 'tallowmere');
  await page.waitForSelector('#result-list .row');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#search-input').inputValue(), '');
  assert.ok(!shellOps.includes('Quit'));
  await page.keyboard.press('Escape');
  await eventually(() => shellOps.includes('Quit'), { message: 'Quit asked' });
  const { code } = await Promise.race([
    program.exited,
    new Promise((_, reject) => setTimeout(() => reject(new Error('program still running')), 10000)),
  ]);
  assert.equal(code, 0);
});
