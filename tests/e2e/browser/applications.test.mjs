// Installed applications as quick actions, against the real program over a fixture
// data folder: names in the user's language, actions as rows of their own, entries
// added and removed while it runs, launches through the entry with its field codes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, renameSync, rmSync, chmodSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startProgram, launchBrowser, openLauncher, typeQuery, eventually,
} from '../lib/harness.mjs';

// A 1×1 PNG, the entry's own icon file.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let program;
let browser;
let apps;      // the fixture's applications folder, inside the indexed volume
let recorder;  // a program that writes its arguments, one a line, to `record`
let record;

function entry(name, body) {
  // Written beside the folder and moved in whole, as a package manager does.
  const staged = join(apps, '..', `${name}.tmp`);
  writeFileSync(staged, `[Desktop Entry]\nType=Application\n${body}`);
  renameSync(staged, join(apps, name));
}

function recorded() {
  return existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : null;
}

before(async () => {
  program = await startProgram(undefined, {
    prepareVolume: (volume) => {
      apps = join(volume, 'share', 'applications');
      mkdirSync(apps, { recursive: true });
      record = join(volume, '..', 'launch.rec');
      recorder = join(volume, '..', 'app-recorder');
      writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}.tmp' && /bin/mv '${record}.tmp' '${record}'\n`);
      chmodSync(recorder, 0o755);
      writeFileSync(join(volume, 'share', 'qv-icon.png'), PNG);
      entry('qv-fixture-terminal.desktop',
        'Name=Fixture Terminal\nName[de]=Testkonsole\nGenericName=Terminal\nGenericName[de]=Befehlszeile\n'
        + `Icon=${join(volume, 'share', 'qv-icon.png')}\nExec=${recorder} --name %c --entry %k %U\n`
        + 'Actions=new-window;\n\n'
        + `[Desktop Action new-window]\nName=New Window\nName[de]=Neues Testfenster\nExec=${recorder} --new-window\n`);
      entry('qv-invisible.desktop', `Name=Invisible Testtool\nNoDisplay=true\nExec=${recorder}\n`);
      entry('qv-missing.desktop', `Name=Missing Testtool\nTryExec=qv-no-such-program\nExec=${recorder}\n`);
    },
    env: ({ tmp, volume }) => ({
      // The system's folders follow, for the types and icons that entries name.
      XDG_DATA_DIRS: [join(volume, 'share'), '/usr/local/share', '/usr/share'].join(':'),
      LANGUAGE: 'de_DE',
      // Entries start their programs themselves rather than through a session bus.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(tmp, 'no-bus')}`,
    }),
  });
  browser = await launchBrowser();
  await program.waitIndexReady();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const quickTitles = (page) => page.locator('#result-list .row-quick .row-title-text').allTextContents();

test('an installed application is a quick action by its localised name, and starts through its entry', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'testk');
  await eventually(async () => (await quickTitles(page)).includes('Testkonsole'), { message: 'application row' });
  // The application first, then its action (whose description names the application).
  assert.deepEqual(await quickTitles(page), ['Testkonsole', 'Neues Testfenster']);
  const row = page.locator('#result-list .row-quick').first();
  assert.match(await row.locator('img.row-image').getAttribute('src'), /^data:image\/png;base64,/);
  // What the desktop hides is not offered.
  await page.locator('#search-input').fill('');
  await typeQuery(page, 'testtool');
  await page.waitForSelector('#result-list .empty-state');
  assert.deepEqual(await quickTitles(page), []);

  await page.locator('#search-input').fill('');
  await typeQuery(page, 'testk');
  await eventually(async () => (await quickTitles(page))[0] === 'Testkonsole', { message: 'application row first' });
  await page.keyboard.press('Enter');
  const file = join(apps, 'qv-fixture-terminal.desktop');
  await eventually(() => recorded(), { message: 'recorded launch' });
  assert.deepEqual(recorded(), ['--name', 'Testkonsole', '--entry', file]);
  await eventually(async () => (await page.locator('#results').isHidden()), { message: 'closed list' });
  const stats = await program.call('GetApplications');
  assert.equal(stats.find((a) => a.id === 'qv-fixture-terminal.desktop' && !a.action).launchCount, 1);

  // Its action is an entry of its own.
  rmSync(record, { force: true });
  await typeQuery(page, 'neues test');
  await eventually(async () => (await quickTitles(page))[0] === 'Neues Testfenster', { message: 'action row' });
  await page.keyboard.press('Enter');
  await eventually(() => recorded(), { message: 'recorded action' });
  assert.deepEqual(recorded(), ['--new-window']);
  await page.close();
});

test('the entry found by the file search is shown by its application name and starts it', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'qv-fixture-terminal');
  const fileRow = page.locator('#result-list .row-file', { hasText: 'Testkonsole' });
  await eventually(async () => (await fileRow.count()) === 1, { message: 'file row' });
  rmSync(record, { force: true });
  const opened = program.opened().length;
  await fileRow.click();
  await eventually(() => recorded(), { message: 'recorded launch' });
  assert.deepEqual(recorded(), ['--name', 'Testkonsole', '--entry', join(apps, 'qv-fixture-terminal.desktop')]);
  assert.equal(program.opened().length, opened, 'not handed to the desktop as a document');
  await page.close();
});

test('an entry added or removed while the launcher runs shows or goes without a restart', async () => {
  const page = await openLauncher(browser, program);
  await typeQuery(page, 'zebra');
  await page.waitForSelector('#result-list .empty-state');
  // The open list follows the change; nothing is typed again.
  entry('qv-zebra.desktop', `Name=Zebra Paint\nExec=${recorder} --zebra\n`);
  await eventually(async () => (await quickTitles(page)).includes('Zebra Paint'), { message: 'added application' });
  rmSync(join(apps, 'qv-zebra.desktop'));
  await eventually(async () => !(await quickTitles(page)).includes('Zebra Paint'), { message: 'removed application' });
  await page.close();
});
