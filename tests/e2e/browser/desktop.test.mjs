// The program as a desktop citizen: one launcher per user, and installing and
// uninstalling through make.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { startProgram, programEnv, programPath, eventually } from '../lib/harness.mjs';

const REPO = new URL('../../..', import.meta.url).pathname;
const BUILD = process.env.QUORVANE_E2E_BUILD;
const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

test('a second start shows the running launcher\'s window and exits 0; one launcher remains', async () => {
  const runtime = mkdtempSync(join(tmpdir(), 'quorvane-runtime-'));
  chmodSync(runtime, 0o700);
  cleanups.push(() => rmSync(runtime, { recursive: true, force: true }));
  const program = await startProgram(BUILD, { env: { XDG_RUNTIME_DIR: runtime } });
  cleanups.push(() => program.stop());
  await program.shell('WindowHide');

  const second = spawn(programPath(BUILD), [], {
    env: programEnv(program.home, program.volume, { QUORVANE_SHELL: 'browser', XDG_RUNTIME_DIR: runtime }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  second.stdout.on('data', (d) => { out += d; });
  second.stderr.on('data', (d) => { err += d; });
  const code = await new Promise((resolve) => second.on('exit', (c) => resolve(c)));
  assert.equal(code, 0, err);
  assert.doesNotMatch(out, /Quorvane UI:/, 'the second start must not open a launcher of its own');
  assert.match(err, /Quorvane is already running; its window was asked to show/);

  await eventually(async () => (await program.shell('WindowGetState')).visible === true,
    { timeout: 30000, message: 'the running launcher shows its window' });
  const log = await program.shell('ShellLog');
  const hidden = log.map((e) => e.op).lastIndexOf('WindowHide');
  assert.ok(log.slice(hidden + 1).some((e) => e.op === 'WindowShow'), JSON.stringify(log));
  assert.equal(program.proc.exitCode, null, 'the first launcher keeps running');
  assert.match(program.stderr(), /Another start asked for the window/);
});

test('the start at login keeps the window hidden until the hotkey asks; a start by hand shows it', async () => {
  for (const [env, visible] of [[{ QUORVANE_START_HIDDEN: '1' }, false], [{}, true]]) {
    const program = await startProgram(BUILD, { env });
    cleanups.push(() => program.stop());
    assert.equal((await program.shell('WindowGetState')).visible, visible, JSON.stringify(env));
    assert.equal(await program.call('IsVisible'), visible, JSON.stringify(env));
    await program.call('ToggleWindow');
    assert.equal((await program.shell('WindowGetState')).visible, !visible, JSON.stringify(env));
    await program.stop();
  }
});

function filesBelow(root) {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (lstatSync(path).isDirectory()) walk(path);
      else found.push(relative(root, path));
    }
  };
  walk(root);
  return found.sort();
}

test('make install stages the launcher, helper, menu entry, icon and autostart entry; uninstall removes exactly them', () => {
  const dest = mkdtempSync(join(tmpdir(), 'quorvane-install-'));
  cleanups.push(() => rmSync(dest, { recursive: true, force: true }));
  mkdirSync(join(dest, 'usr/local/bin'), { recursive: true });
  writeFileSync(join(dest, 'usr/local/bin/other-program'), '');  // not ours: stays

  const make = (target) => spawnSync('make', ['-s', '-C', REPO, target, `BUILD=${BUILD}`, `DESTDIR=${dest}`],
    { encoding: 'utf8' });
  const installed = make('install');
  assert.equal(installed.status, 0, installed.stderr);
  assert.deepEqual(filesBelow(dest), [
    'etc/xdg/autostart/quorvane.desktop',
    'usr/local/bin/other-program',
    'usr/local/bin/quorvane',
    'usr/local/lib/quorvane/quorvane',
    'usr/local/lib/quorvane/quorvane-pdf-text',
    'usr/local/lib/quorvane/quorvane-window.so',
    'usr/local/share/applications/quorvane.desktop',
    'usr/local/share/icons/hicolor/scalable/apps/quorvane.svg',
  ]);
  // The command on PATH is the program itself, so its helper is found beside it.
  assert.ok(lstatSync(join(dest, 'usr/local/bin/quorvane')).isSymbolicLink());
  assert.ok(existsSync(join(dest, 'usr/local/bin/quorvane')));
  // The menu starts it shown; the session at login starts it hidden, for the hotkey to show.
  const entries = {
    'usr/local/share/applications/quorvane.desktop': 'Exec=/usr/local/bin/quorvane',
    'etc/xdg/autostart/quorvane.desktop': 'Exec=env QUORVANE_START_HIDDEN=1 /usr/local/bin/quorvane',
  };
  for (const [entry, exec] of Object.entries(entries)) {
    const lines = readFileSync(join(dest, entry), 'utf8').split('\n');
    assert.equal(lines[0], '[Desktop Entry]');
    assert.ok(lines.includes(exec), `${entry}: ${lines.join(' | ')}`);
    assert.ok(lines.includes('Icon=quorvane'));
  }
  // Installed stripped: no symbol table, no debugging sections.
  for (const program of ['usr/local/lib/quorvane/quorvane', 'usr/local/lib/quorvane/quorvane-pdf-text',
    'usr/local/lib/quorvane/quorvane-window.so']) {
    const sections = spawnSync('readelf', ['-S', '-W', join(dest, program)], { encoding: 'utf8' });
    assert.equal(sections.status, 0, sections.stderr);
    assert.doesNotMatch(sections.stdout, /\.symtab|\.debug_info/, program);
  }

  const removed = make('uninstall');
  assert.equal(removed.status, 0, removed.stderr);
  assert.deepEqual(filesBelow(dest), ['usr/local/bin/other-program']);
  // It says, in one line, what it leaves and where.
  const told = removed.stdout.split('\n').filter((line) => line.includes('~/.local/share/quorvane'));
  assert.equal(told.length, 1, removed.stdout);
  assert.match(told[0], /left in place/);
  assert.match(told[0], /~\/\.cache\/quorvane/);
});

test('make install writes an unusual prefix as it stands and quotes it in the Exec lines; a prefix no entry can name is refused', () => {
  // [PREFIX, the program in the Exec lines]
  const cases = [
    ['/opt/Q 50%d', '"/opt/Q 50%%d/bin/quorvane"'],
    ["/opt/it's here", '"/opt/it\'s here/bin/quorvane"'],
    ['/opt/a"b`c\\d', '"/opt/a\\\\"b\\\\`c\\\\\\\\d/bin/quorvane"'],
    ['/opt/plain-1.0', '/opt/plain-1.0/bin/quorvane'],
  ];
  for (const [prefix, program] of cases) {
    const dest = mkdtempSync(join(tmpdir(), 'quorvane-install-'));
    cleanups.push(() => rmSync(dest, { recursive: true, force: true }));
    const make = (target) => spawnSync('make', ['-s', '-C', REPO, target, `BUILD=${BUILD}`, `DESTDIR=${dest}`,
      `PREFIX=${prefix}`, 'AUTOSTARTDIR=/autostart'], { encoding: 'utf8' });
    const installed = make('install');
    assert.equal(installed.status, 0, `${prefix}: ${installed.stderr}`);
    const root = relative(dest, join(dest, prefix));
    assert.deepEqual(filesBelow(dest), [
      'autostart/quorvane.desktop',
      `${root}/bin/quorvane`,
      `${root}/lib/quorvane/quorvane`,
      `${root}/lib/quorvane/quorvane-pdf-text`,
      `${root}/lib/quorvane/quorvane-window.so`,
      `${root}/share/applications/quorvane.desktop`,
      `${root}/share/icons/hicolor/scalable/apps/quorvane.svg`,
    ].sort(), prefix);
    const menu = readFileSync(join(dest, prefix, 'share/applications/quorvane.desktop'), 'utf8').split('\n');
    assert.ok(menu.includes(`Exec=${program}`), `${prefix}: ${menu.join(' | ')}`);
    const login = readFileSync(join(dest, 'autostart/quorvane.desktop'), 'utf8').split('\n');
    assert.ok(login.includes(`Exec=env QUORVANE_START_HIDDEN=1 ${program}`), `${prefix}: ${login.join(' | ')}`);
    const removed = make('uninstall');
    assert.equal(removed.status, 0, `${prefix}: ${removed.stderr}`);
    assert.deepEqual(filesBelow(dest), [], prefix);
  }

  for (const prefix of ['/opt/line\nbreak', '/opt/tab\there', 'opt/relative']) {
    const dest = mkdtempSync(join(tmpdir(), 'quorvane-install-'));
    cleanups.push(() => rmSync(dest, { recursive: true, force: true }));
    const refused = spawnSync('make', ['-s', '-C', REPO, 'install', `BUILD=${BUILD}`, `DESTDIR=${dest}`,
      `PREFIX=${prefix}`], { encoding: 'utf8' });
    assert.notEqual(refused.status, 0, JSON.stringify(prefix));
    assert.match(refused.stderr, /install: /, JSON.stringify(prefix));
    assert.deepEqual(filesBelow(dest), [], `nothing installed for ${JSON.stringify(prefix)}`);
  }
});
