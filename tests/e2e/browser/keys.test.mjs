// Keyboard, opening files and the context menu against the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startProgram, launchBrowser, openLauncher, typeQuery, settledRowTitles, eventually,
} from '../lib/harness.mjs';

let program;
let browser;

// More files of one kind than the list draws before its first paint.
const LEDGERS = Array.from({ length: 24 }, (_, i) => `ledger-${String(i + 1).padStart(2, '0')}.txt`);

function addLedgers(root) {
  mkdirSync(join(root, 'Books'));
  for (const name of LEDGERS) writeFileSync(join(root, 'Books', name), 'entries\n');
  mkdirSync(join(root, 'Apps'));
  writeFileSync(join(root, 'Apps', 'zen-editor.desktop'), '[Desktop Entry]\nType=Application\nName=Zen Editor\nExec=zentool\n');
}

before(async () => {
  program = await startProgram(undefined, { prepareVolume: addLedgers });
  browser = await launchBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await program.waitIndexReady();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const position = (page) => page.locator('#position-label').textContent();

// The list takes one selection move per 50 ms and per frame and drops the keys in
// between; a test's next key waits out both.
async function pressMoveKey(page, key) {
  await page.keyboard.press(key);
  await page.waitForTimeout(60);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

async function showRows(page, query, count) {
  await typeQuery(page, query);
  await eventually(async () => (await settledRowTitles(page)).length === count, { message: `${count} rows for ${query}` });
}

test('arrows and Tab move the selection within the list and keep the focus in the field', async () => {
  const page = await openLauncher(browser, program);
  await showRows(page, 'report', 2);
  assert.equal(await position(page), '1 / 2');
  const steps = [['ArrowDown', '2 / 2'], ['ArrowDown', '2 / 2'], ['ArrowUp', '1 / 2'], ['ArrowUp', '1 / 2'],
    ['Tab', '2 / 2'], ['Shift+Tab', '1 / 2']];
  for (const [key, expected] of steps) {
    await pressMoveKey(page, key);
    assert.equal(await position(page), expected, `after ${key}`);
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
  assert.equal(await page.locator('#result-list .row.selected').count(), 1);
  await page.close();
});

test('a long list is drawn whole and the selection can reach and show its last row', async () => {
  const page = await openLauncher(browser, program);
  await showRows(page, 'ledger', LEDGERS.length);
  assert.deepEqual((await settledRowTitles(page)).toSorted(), LEDGERS);
  assert.deepEqual(await page.locator('#result-list .row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.index))),
    LEDGERS.map((_, i) => i));
  for (let i = 1; i < LEDGERS.length; i++) await pressMoveKey(page, 'ArrowDown');
  assert.equal(await position(page), `${LEDGERS.length} / ${LEDGERS.length}`);
  const last = page.locator('#result-list .row').last();
  assert.match(await last.getAttribute('class'), /\bselected\b/);
  const inView = await last.evaluate((row) => {
    const list = row.parentElement.getBoundingClientRect();
    const box = row.getBoundingClientRect();
    return row.parentElement.scrollTop > 0 && box.top >= list.top && box.bottom <= list.bottom + 1;
  });
  assert.ok(inView, 'last row scrolled into view');
  await page.close();
});

test('Enter on a file row opens it through the shell, records the launch and closes the list', async () => {
  const page = await openLauncher(browser, program);
  await showRows(page, 'my file', 1);
  await page.keyboard.press('Enter');
  const path = join(program.volume, 'space dir', 'my file.txt');
  await eventually(() => program.opened().includes('file://' + path), { message: 'recorded open' });
  const log = await program.shell('ShellLog');
  assert.ok(log.some((e) => e.op === 'BrowserOpenURL' && e.args[0] === 'file://' + path), JSON.stringify(log));
  await eventually(async () => (await page.locator('#results').isHidden()), { message: 'closed list' });
  assert.equal(await page.locator('#search-input').inputValue(), '');

  await showRows(page, 'my file', 1);
  await eventually(async () => (await page.locator('#result-list .row-meta').first().textContent()).includes('Launched once'),
    { message: 'launch count shown' });
  await page.close();
});

test('the context menu of a file row copies its path and opens its folder', async () => {
  const page = await openLauncher(browser, program);
  await showRows(page, 'budget-2024', 1);
  const row = page.locator('#result-list .row').first();
  await row.click({ button: 'right' });
  const menu = page.locator('#context-menu');
  await menu.waitFor({ state: 'visible' });
  // A spreadsheet is no program: nothing to run with other rights.
  assert.deepEqual(await menuEntries(menu), ['Open', 'Open File Location', 'Copy Path', 'Copy Name', 'Properties']);

  await page.keyboard.press('Escape');
  assert.ok(await menu.isHidden());
  assert.equal(await page.locator('#search-input').inputValue(), 'budget-2024');
  assert.ok(await page.locator('#results').isVisible());

  const path = join(program.volume, 'Documents', 'budget-2024.csv');
  await row.click({ button: 'right' });
  await menu.locator('[data-action="copy-path"]').click();
  await eventually(async () => {
    const copied = await page.evaluate(() => navigator.clipboard.readText()).catch(() => '');
    const log = await program.shell('ShellLog');
    // The shell's log keeps the length of a copied text, never the text.
    return copied === path || log.some((e) => e.op === 'ClipboardSetText' && e.args[0] === Buffer.byteLength(path));
  }, { message: 'path on the clipboard' });

  await row.click({ button: 'right' });
  await menu.locator('[data-action="location"]').click();
  await eventually(() => program.opened().includes('file://' + join(program.volume, 'Documents')),
    { message: 'folder opened' });

  await page.close();
});

// The entries a shown context menu offers, by their text.
function menuEntries(menu) {
  return menu.locator('button').evaluateAll((nodes) => nodes.filter((n) => !n.hidden).map((n) => n.firstChild.textContent));
}

test('programs and desktop entries offer running them as administrator, in Linux wording', async () => {
  const page = await openLauncher(browser, program);
  const menu = page.locator('#context-menu');
  for (const name of ['zentool', 'zen-editor.desktop']) {
    await page.locator('#search-input').fill('');
    await showRows(page, name, 1);
    await page.locator('#result-list .row').first().click({ button: 'right' });
    await menu.waitFor({ state: 'visible' });
    assert.deepEqual(await menuEntries(menu),
      ['Open', 'Open File Location', 'Run as administrator', 'Copy Path', 'Copy Name', 'Properties'], name);
    await page.keyboard.press('Escape');
  }
  await page.close();
});

test('clicking a file row opens it and leaves the list and the field as they were', async () => {
  const page = await openLauncher(browser, program);
  await showRows(page, 'alphabet', 1);
  const before = program.opened().length;
  await page.locator('#result-list .row').first().click();
  await eventually(() => program.opened().length > before, { message: 'open on click' });
  await page.waitForTimeout(200);
  assert.ok(await page.locator('#results').isVisible());
  assert.equal(await page.locator('#search-input').inputValue(), 'alphabet');
  await page.close();
});
