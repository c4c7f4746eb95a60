// The built launcher as a benchmark drives it: started in browser-shell mode over a
// tree with a HOME of the benchmark's, called through its bridge, watched through
// /proc. Shared by the page latency and the launcher figures benchmarks.
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { readFileSync } from 'node:fs';
import { programEnv } from '../../tests/e2e/lib/harness.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts `program` over `tree`; resolves once it has printed its UI line. Every
// stderr line is kept for waitLog, the last 20000 characters for error messages.
export async function startProgram(program, tree, home, extraEnv = {}) {
  // The machine's installed applications, as a user's launcher has them (the tests
  // swap in a fixture's); their list and icons are part of what the program holds.
  const env = programEnv(home, tree, {
    QUORVANE_SHELL: 'browser',
    QUORVANE_OPEN_COMMAND: '/bin/true',
    XDG_DATA_DIRS: process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share',
    ...extraEnv,
  });
  const startedAt = performance.now();
  const proc = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  let partial = '';
  const lines = [];
  const waiters = new Set();
  proc.stderr.on('data', (d) => {
    stderr = (stderr + d).slice(-20000);
    const parts = (partial + d).split('\n');
    partial = parts.pop();
    for (const line of parts) {
      lines.push({ at: performance.now(), line });
      for (const w of waiters) w();
    }
  });
  const url = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`no UI line within 60 s; stderr:\n${stderr}`)), 60000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /Quorvane UI: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)/.exec(out);
      if (m) { clearTimeout(timer); ok(m[1]); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); fail(new Error(`program exited (${code}); stderr:\n${stderr}`)); });
  });
  const parsed = new URL(url);
  const token = /token=([0-9a-f]+)/.exec(parsed.hash)[1];

  // One bridge call as raw bytes: the body as sent (gzip when asked and given) and
  // the answer decoded.
  function rawCall(method, args, { gzip = false } = {}) {
    const body = JSON.stringify({ method, args });
    return new Promise((ok, fail) => {
      const req = request(parsed.origin + '/bridge/call', {
        method: 'POST',
        headers: {
          Authorization: `Bearer ${token}`, 'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(body), ...(gzip ? { 'Accept-Encoding': 'gzip' } : {}),
        },
      }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => ok({ status: res.statusCode, headers: res.headers, bytes: Buffer.concat(chunks) }));
        res.on('error', fail);
      });
      req.on('error', fail);
      req.end(body);
    });
  }
  async function call(method, ...args) {
    const res = await fetch(parsed.origin + '/bridge/call', {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ method, args }),
    });
    const envelope = await res.json();
    if (envelope.error) throw new Error(envelope.error);
    return envelope.result;
  }
  // The first stderr line at or after `since` (performance.now()) matching `pattern`.
  function waitLog(pattern, { since = 0, timeoutMs = 600000 } = {}) {
    return new Promise((ok, fail) => {
      let timer = null;
      const check = () => {
        const hit = lines.find((l) => l.at >= since && pattern.test(l.line));
        if (!hit) return false;
        waiters.delete(check);
        clearTimeout(timer);
        ok(hit);
        return true;
      };
      if (check()) return;
      waiters.add(check);
      timer = setTimeout(() => {
        waiters.delete(check);
        fail(new Error(`no log line ${pattern} within ${timeoutMs / 1000} s; stderr:\n${stderr.slice(-4000)}`));
      }, timeoutMs);
    });
  }
  async function stop() {
    if (proc.exitCode !== null || proc.signalCode !== null) return;
    const exited = new Promise((r) => proc.on('exit', r));
    proc.kill('SIGTERM');
    if (!await Promise.race([exited.then(() => true), sleep(10000)])) proc.kill('SIGKILL');
  }
  return { url, token, proc, startedAt, call, rawCall, waitLog, stop, stderr: () => stderr, lines };
}

// CPU seconds the process has used (utime + stime from /proc).
export function cpuSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch (_) {
    return NaN;
  }
}

// After the index is ready the program may still save its cache and set up the
// watcher; measuring during that would measure the machine, not the page.
export async function waitQuiet(pid, limitMs = 180000) {
  const until = Date.now() + limitMs;
  let last = cpuSeconds(pid);
  while (Date.now() < until) {
    await sleep(1000);
    const now = cpuSeconds(pid);
    if (!(now - last > 0.05)) return;
    last = now;
  }
}

export async function waitIndexReady(program, timeoutMs) {
  const started = Date.now();
  let lastNote = 0;
  for (;;) {
    const status = await program.call('GetIndexStatus');
    if (status && status.ready) return { status, ms: Date.now() - started };
    if (Date.now() - started > timeoutMs) throw new Error('index not ready in time: ' + JSON.stringify(status));
    if (Date.now() - lastNote > 10000) {
      lastNote = Date.now();
      const p = status && status.progress;
      console.error(`  index: ${p ? `${p.phase} ${p.current}/${p.total}` : 'starting'}`);
    }
    await sleep(250);
  }
}

// The memory figures of a process, in bytes: /proc/<pid>/status and smaps_rollup.
export function memoryOf(pid) {
  const kb = (text, key) => {
    const m = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text);
    return m ? Number(m[1]) * 1024 : NaN;
  };
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  let rollup = '';
  try { rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'); } catch (_) { /* older kernels */ }
  return {
    vmRss: kb(status, 'VmRSS'), vmHwm: kb(status, 'VmHWM'), rssAnon: kb(status, 'RssAnon'),
    rssFile: kb(status, 'RssFile'), anonHugePages: kb(rollup, 'AnonHugePages'),
  };
}

export function stats(values) {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!v.length) return { n: 0, median: NaN, p90: NaN, max: NaN };
  const at = (q) => v[Math.min(v.length - 1, Math.ceil(q * v.length) - 1)];
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { n: v.length, median, p90: at(0.9), max: v[v.length - 1] };
}
