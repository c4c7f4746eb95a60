// A store that cannot be saved is told on the page's tip line, once per cause.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, launchBrowser, configDir, eventually } from '../lib/harness.mjs';

let program;
let browser;

before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
  await program.waitIndexReady();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('a failed save of the launch statistics shows on the tip line', async () => {
  const page = await browser.context.newPage();
  await page.goto(program.url);
  await page.waitForSelector('body[data-ready="true"]');

  // A folder where the file's temporary copy goes makes every save fail.
  mkdirSync(join(configDir(program.home), 'launch_stats.json.tmp'), { recursive: true });
  const target = join(program.volume, 'Documents', 'quarterly-report.txt');
  await program.call('RecordLaunch', target);
  const tip = await eventually(async () => {
    const text = await page.locator('#tip').textContent();
    return text.startsWith('Could not save the launch statistics: ') ? text : '';
  }, { message: 'the notice on the tip line' });
  assert.match(tip, /launch_stats\.json\.tmp: Is a directory$/);
  await page.close();
});
