// Ctrl+Space end to end: the real program with its own window on a private Xvfb
// display, the key pressed there with xdotool, and the window's map state read
// back from the X server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { programPath, programEnv, eventually, onPath, startXvfb } from '../lib/harness.mjs';

const skip = {
  skip: onPath('Xvfb') && onPath('xdotool') && onPath('xwininfo') ? false
    : 'Xvfb, xdotool and xwininfo are needed (scripts/install-deps)',
};

// The program in window-shell mode with a temporary HOME and a two-file volume.
function startWindowProgram(display) {
  const tmp = mkdtempSync(join(tmpdir(), 'quorvane-hotkey-'));
  const home = join(tmp, 'home');
  const volume = join(tmp, 'volume');
  mkdirSync(home, { recursive: true });
  mkdirSync(join(volume, 'Documents'), { recursive: true });
  writeFileSync(join(volume, 'Documents', 'hotkey-notes.txt'), 'notes\n');
  writeFileSync(join(volume, 'Documents', 'shopping.md'), '# Shopping\n');
  const env = programEnv(home, volume, {
    XDG_RUNTIME_DIR: tmp,
    DISPLAY: display,
    QUORVANE_SHELL: 'window',
    // No session bus: the first-launch notification and accessibility fail quickly
    // instead of starting one.
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/quorvane-e2e-bus',
    NO_AT_BRIDGE: '1',
  });
  const proc = spawn(programPath(process.env.QUORVANE_E2E_BUILD), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return {
    proc,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
        if (!done) proc.kill('SIGKILL');
      }
      // The window's web process outlives the program until it notices, and may
      // write its shader cache below the folder until then.
      await eventually(() => {
        rmSync(tmp, { recursive: true, force: true });
        return true;
      }, { message: `${tmp} removed` });
    },
  };
}

let xvfb;
let program;

before(async () => {
  if (skip.skip) return;
  xvfb = await startXvfb('1024x768');
  program = startWindowProgram(xvfb.display);
});

after(async () => {
  try {
    await program?.stop();
  } finally {
    await xvfb?.stop();
  }
});

function x11(cmd, ...args) {
  const r = spawnSync(cmd, args, { env: { PATH: process.env.PATH, DISPLAY: xvfb.display }, encoding: 'utf8', timeout: 10000 });
  return { ok: r.status === 0, out: r.stdout || '' };
}

// "IsViewable", "IsUnMapped" or "IsUnviewable" for the launcher's top-level
// window; null until it exists.
function launcherMapState() {
  const found = x11('xdotool', 'search', '--name', '^Quorvane$');
  if (!found.ok) return null;
  const states = found.out.split('\n').filter(Boolean).map((id) => {
    const m = /Map State: (\w+)/.exec(x11('xwininfo', '-id', id).out);
    return m ? m[1] : null;
  });
  // GTK may name more than one window; the launcher is shown when any of them is.
  if (states.includes('IsViewable')) return 'IsViewable';
  return states.find(Boolean) ?? null;
}

const count = (text, line) => text.split('\n').filter((l) => l.includes(line)).length;

// Waits for `fn`, failing with the program's log so far.
async function until(fn, message, timeout = 30000) {
  try {
    await eventually(() => {
      assert.equal(program.proc.exitCode, null, 'program exited');
      return fn();
    }, { timeout, interval: 100, message });
  } catch (err) {
    throw new Error(`${err.message}\nprogram stderr:\n${program.stderr()}`);
  }
}

test('Ctrl+Space hides the shown launcher window and a second press shows it again', skip, async () => {
  await until(() => launcherMapState() === 'IsViewable', 'the window shown at start');
  await until(() => program.stderr().includes('✓ Global hotkey registered: Ctrl+Space'), 'hotkey registered');

  assert.ok(x11('xdotool', 'key', 'ctrl+space').ok);
  await until(() => launcherMapState() === 'IsUnMapped', 'the window hidden by the first press');
  await until(() => count(program.stderr(), 'Hiding window via hotkey') === 1, '"Hiding window via hotkey"');

  assert.ok(x11('xdotool', 'key', 'ctrl+space').ok);
  await until(() => launcherMapState() === 'IsViewable', 'the window shown by the second press');
  await until(() => count(program.stderr(), 'Showing window via hotkey') === 1, '"Showing window via hotkey"');
  assert.equal(count(program.stderr(), 'Hiding window via hotkey'), 1);
});
