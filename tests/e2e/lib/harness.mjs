// Starts the real program in browser-shell mode over a fixture volume and drives
// Debian's Chromium against it.
import { spawn, spawnSync } from 'node:child_process';
import {
  mkdtempSync, mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync, rmSync, readdirSync, symlinkSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.QUORVANE_E2E_CHROMIUM || '/usr/bin/chromium';
export const ARTIFACTS = new URL('../artifacts/', import.meta.url).pathname;

const FIXTURE_FILES = {
  'Documents/quarterly-report.txt': Array.from({ length: 80 }, (_, i) => `line ${i + 1} of the quarterly report`).join('\n'),
  'Documents/report-notes.md': '# Report notes\n\n- first point\n- second point with **bold** text\n',
  'Documents/a&b notes.txt': 'ampersand file\n',
  'Documents/budget-2024.csv': 'month,amount\njan,10\n',
  'Projects/alpha/readme.md': '# Alpha\n\nThe alpha project.\n',
  'Projects/alpha/alphabet.txt': 'abc\n',
  'space dir/my file.txt': 'spaces in the path\n',
  'Downloads/setup.exe': 'MZ not really\n',
};

function makeFixture(root) {
  for (const [rel, content] of Object.entries(FIXTURE_FILES)) {
    const path = join(root, rel);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, content);
  }
  mkdirSync(join(root, 'bin'), { recursive: true });
  writeFileSync(join(root, 'bin', 'zentool'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(root, 'bin', 'zentool'), 0o755);
}

// The system's data folder with a fixture's applications in place of the machine's:
// the launcher offers every installed application as a quick action, and a test
// must see the same ones on every machine, never what this one happens to have
// installed. MIME types, icons and the rest stay the system's.
export const INSTALLED_APP = { id: 'lumen-paint.desktop', name: 'Lumen Paint' };

function systemData(home) {
  const share = join(home, '.system-share');
  if (existsSync(share)) return share;
  mkdirSync(join(share, 'applications'), { recursive: true });
  for (const name of readdirSync('/usr/share')) {
    if (name !== 'applications') symlinkSync(join('/usr/share', name), join(share, name));
  }
  // GIO lists an entry only if its command's program exists.
  const program = join(share, 'lumenpaint');
  writeFileSync(program, '#!/bin/sh\nexit 0\n');
  chmodSync(program, 0o755);
  writeFileSync(join(share, 'applications', INSTALLED_APP.id),
    `[Desktop Entry]\nType=Application\nName=${INSTALLED_APP.name}\nExec=${program} %F\n`);
  return share;
}

// The program's whole environment: a private HOME, the volume it indexes, and
// nothing that may leave the machine (the maker's service and the rates point at a
// closed port); `extra` adds or overrides.
export function programEnv(home, volume, extra = {}) {
  return {
    PATH: process.env.PATH || '/usr/bin:/bin',
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    // A caller that brings its own (the benchmarks: the machine's) needs no fixture folder.
    XDG_DATA_DIRS: extra.XDG_DATA_DIRS ?? systemData(home),
    LANG: 'en_US.UTF-8',
    QUORVANE_VOLUME_ROOT: volume,
    QUORVANE_SERVICE_URL: 'http://127.0.0.1:9',
    QUORVANE_RATES_URL: 'http://127.0.0.1:9',
    ...extra,
  };
}

export function programPath(buildDir) {
  return join(buildDir, 'src', 'quorvane');
}

// The launcher's configuration folder below a HOME.
export function configDir(home) {
  return join(home, '.local', 'share', 'quorvane');
}

// One program per test file: a temporary HOME, a fixture volume root and a
// recorder in place of the desktop's open handler. `env` overrides or adds
// environment variables (or makes them from the test's { tmp, home, volume }); `configFiles` ({name: content}) are written into the
// configuration folder before the program starts; `prepareVolume(root)` adds a
// test file's own entries to the fixture volume before it is indexed.
export async function startProgram(buildDir = process.env.QUORVANE_E2E_BUILD,
  { env: extraEnv = {}, configFiles = {}, prepareVolume = null } = {}) {
  const tmp = mkdtempSync(join(tmpdir(), 'quorvane-e2e-'));
  const home = join(tmp, 'home');
  const volume = join(tmp, 'volume');
  mkdirSync(home, { recursive: true });
  makeFixture(volume);
  if (prepareVolume) await prepareVolume(volume);
  if (Object.keys(configFiles).length > 0) {
    mkdirSync(configDir(home), { recursive: true });
    for (const [name, content] of Object.entries(configFiles)) writeFileSync(join(configDir(home), name), content);
  }
  const opened = join(tmp, 'opened.txt');
  const recorder = join(tmp, 'open-recorder');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);

  const extra = typeof extraEnv === 'function' ? extraEnv({ tmp, home, volume }) : extraEnv;
  const env = programEnv(home, volume, { QUORVANE_SHELL: 'browser', QUORVANE_OPEN_COMMAND: recorder, ...extra });
  const proc = spawn(programPath(buildDir), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no UI line on stdout within 30 s; stderr:\n${stderr}`)), 30000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /Quorvane UI: (http:\/\/127\.0\.0\.1:\d+\/#token=([0-9a-f]+))/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`program exited (${code}) before printing its UI line; stderr:\n${stderr}`));
    });
  });
  const parsed = new URL(url);
  const token = /token=([0-9a-f]+)/.exec(parsed.hash)[1];
  const origin = parsed.origin;

  async function post(path, body) {
    const res = await fetch(origin + path, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path} ${JSON.stringify(body)} -> HTTP ${res.status}`);
    const envelope = await res.json();
    if (envelope.error) throw new Error(envelope.error);
    return envelope.result;
  }

  const program = {
    url, origin, token, tmp, home, volume, proc, exited,
    stderr: () => stderr,
    call: (method, ...args) => post('/bridge/call', { method, args }),
    shell: (op, ...args) => post('/bridge/shell', { op, args }),
    opened() {
      return existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
    },
    async waitIndexReady(timeoutMs = 60000) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const status = await program.call('GetIndexStatus');
        if (status && status.ready) return status;
        if (Date.now() > until) throw new Error('index not ready in time: ' + JSON.stringify(status));
        await new Promise((r) => setTimeout(r, 200));
      }
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        const done = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 5000))]);
        if (!done) proc.kill('SIGKILL');
      }
      rmSync(tmp, { recursive: true, force: true });
    },
  };
  return program;
}

// The stand-in for the maker's service (tools/service_standin) on a free port, or
// null when it is not built.
export function standinPath(buildDir = process.env.QUORVANE_E2E_BUILD) {
  return join(buildDir, 'tools', 'service_standin', 'quorvane-service-standin');
}

export async function startStandin(buildDir = process.env.QUORVANE_E2E_BUILD) {
  const path = standinPath(buildDir);
  if (!existsSync(path)) return null;
  const proc = spawn(path, ['0'], { env: { PATH: process.env.PATH || '/usr/bin:/bin' }, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('service stand-in printed no address within 10 s')), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /Quorvane service stand-in: (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`service stand-in exited (${code})`));
    });
  });
  return {
    origin,
    // The recorded service requests whose path is `path`.
    async requests(path) {
      const all = await (await fetch(origin + '/standin/requests')).json();
      return all.filter((r) => r.path === path);
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      }
    },
  };
}

// `lang` is the browser's language as the page sees it (navigator.language), taken as
// it stands: Chromium passes even text that is no language tag ("C.UTF-8") through.
// Without it the page runs in en-US.
export async function launchBrowser({ lang = '' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quorvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 700, height: 600 },
    ...(lang ? {} : { locale: 'en-US' }),
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...(lang ? [`--accept-lang=${lang}`] : [])],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A fresh page of the launcher, loaded and started. Console errors about the
// Content-Security-Policy are collected for the tests to check.
export async function openLauncher(browser, program) {
  const page = await browser.context.newPage();
  page.cspViolations = [];
  page.on('console', (msg) => {
    if (/Content Security Policy|Refused to/i.test(msg.text())) page.cspViolations.push(msg.text());
  });
  await page.goto(program.url);
  await page.waitForSelector('body[data-ready="true"]');
  return page;
}

export async function typeQuery(page, text, delay = 30) {
  await page.locator('#search-input').pressSequentially(text, { delay });
}

// Whether the pass routed after the last key has painted its file rows. Rows on screen
// alone do not say that: a pause while typing routes a prefix of the text, and the final
// pass then redraws the list and resets its selection.
function filesSettled(page) {
  return page.evaluate(() => {
    const last = (name) => performance.getEntriesByName(name, 'mark').at(-1);
    const key = last('qv-input');
    const route = last('qv-route');
    const painted = last('qv-files-painted');
    return Boolean(key && route && painted && route.detail.keyAt === key.startTime
      && painted.detail.pass === route.detail.pass);
  });
}

export async function rowTitles(page) {
  return page.locator('#result-list .row .row-title-text').allTextContents();
}

// The row titles once the last typed text has its file rows on screen, else none; for
// tests that go on to select, hover or open a row.
export async function settledRowTitles(page) {
  return (await filesSettled(page)) ? rowTitles(page) : [];
}

// The deadline is generous because the machine may be busy; no test depends on how fast
// the condition turns true.
export async function eventually(fn, { timeout = 30000, interval = 50, message = 'condition' } = {}) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${message}; last: ${last}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Whether a command is on PATH.
export const onPath = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;

// A private X server of the given screen size; its display name is what Xvfb
// writes to fd 3. stop() ends it (killed when it does not end within 5 s).
export async function startXvfb(screen = '320x240') {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', `${screen}x24`],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start within 10 s')), 10000);
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${out.trim()}`);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited (${code})`));
    });
  }).catch((err) => {
    proc.kill('SIGKILL');
    throw err;
  });
  return {
    display,
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill('SIGTERM');
      const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
      if (!done) proc.kill('SIGKILL');
    },
  };
}
