// A launcher key another program holds: the page says so once in its tip line,
// naming the key and the setting that changes it. Two launchers of two users share
// one private Xvfb display; the first holds Ctrl+Space.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, launchBrowser, openLauncher, eventually, onPath, startXvfb } from '../lib/harness.mjs';

const skip = { skip: onPath('Xvfb') ? false : 'Xvfb is needed (scripts/install-deps)' };

let xvfb;
const programs = [];
const runtimeDirs = [];
let browser;

// A launcher of its own user on the shared display.
async function launcherOnDisplay() {
  const runtime = mkdtempSync(join(tmpdir(), 'quorvane-runtime-'));
  runtimeDirs.push(runtime);
  const program = await startProgram(undefined, {
    env: { DISPLAY: xvfb.display, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' },
  });
  programs.push(program);
  return program;
}

before(async () => {
  if (skip.skip) return;
  xvfb = await startXvfb();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const program of programs) await program.stop();
  for (const dir of runtimeDirs) rmSync(dir, { recursive: true, force: true });
  await xvfb?.stop();
});

test('a taken key is told once in the tip line, with the setting that changes it', skip, async () => {
  const holder = await launcherOnDisplay();
  await eventually(() => holder.stderr().includes('✓ Global hotkey registered: Ctrl+Space'),
    { message: 'the first launcher holding Ctrl+Space' });

  const program = await launcherOnDisplay();
  await eventually(() => program.stderr().includes('Warning: Failed to register global hotkey'),
    { message: 'the second launcher finding the key taken' });
  await program.waitIndexReady();
  const page = await openLauncher(browser, program);
  const tip = page.locator('#tip');
  const notice = await eventually(async () => {
    const text = await tip.textContent();
    return text.includes('Ctrl+Space') ? text : '';
  }, { message: 'the notice in the tip line' });
  assert.match(notice, /Ctrl\+Space is taken by another program/);
  assert.match(notice, /QUORVANE_HOTKEY/);
  const fit = await tip.evaluate((node) => [node.scrollWidth, node.clientWidth]);
  assert.ok(fit[0] <= fit[1], `the whole notice fits its line: ${fit}`);

  // The rotation moves on to the tips, and the notice is not handed out again.
  await eventually(async () => {
    const text = await tip.textContent();
    return text !== '' && !text.includes('QUORVANE_HOTKEY');
  }, { message: 'the next tip' });
  assert.deepEqual(await program.call('TakeNotices'), []);
  const reloaded = await openLauncher(browser, program);
  const first = await eventually(() => reloaded.locator('#tip').textContent(), { message: 'a tip after reloading' });
  assert.ok(!first.includes('QUORVANE_HOTKEY'), first);
  await reloaded.close();
  await page.close();
});
