#!/usr/bin/env node
// Key press to painted file rows in the real launcher page, over the 1M-entry tree.
//
//   node bench/page_latency.mjs <program> [--tree DIR] [--home DIR] [--out FILE]
//                                         [--trace FILE]
//
// Starts the program in browser-shell mode over the tree with a temporary HOME (or
// --home, kept, so a second run loads the cache instead of walking the tree again),
// waits for the index, then types each query key by key into Debian's Chromium and
// reads the page's user-timing measures (frontend/js/timing.js) through a
// PerformanceObserver, with the bridge request's resource timing for the split
// between the program, the transfer and the JSON parse. The CPU time the program
// (all threads) and the page's main thread spend on the last key and its pass show
// what the figures would be on an idle machine. Prints a table and writes
// bench/results/page_latency.json. --trace records a Chromium trace of the measured
// passes (for chrome://tracing or DevTools) and prints where the page's main thread
// spent its time.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/e2e/lib/harness.mjs';
import { startProgram, sleep, waitQuiet, waitIndexReady, stats } from './lib/launcher.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const DEBOUNCE_MS = 200;

// Words and prefixes a user would type for files of the tree, and a few filters.
const QUERIES = [
  'report', 'invoice', 'budget', 'readme', 'config', 'setup', 'meeting notes', 'photo',
  'resume', 'schema', 'dashboard', 'quarterly', 'contract', 'thesis', 'tax receipt',
  'notepad', 'main.cpp', 'logo.png', 'pres', 'calen',
  'report ext:pdf', 'in:documents budget', 'invoice -dir', 'settings ext:json',
];
const WARMUP = ['readm', 'notes'];

function parseArgs(argv) {
  const opts = {
    tree: join(here, 'data', 'tree'),
    out: join(here, 'results', 'page_latency.json'),
    home: '',
    trace: '',
    readyTimeoutMs: 15 * 60 * 1000,
  };
  const rest = [];
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--tree') opts.tree = argv[++i];
    else if (a === '--home') opts.home = argv[++i];
    else if (a === '--out') opts.out = argv[++i];
    else if (a === '--trace') opts.trace = resolve(argv[++i]);
    else rest.push(a);
  }
  if (rest.length !== 1) {
    console.error('usage: node bench/page_latency.mjs <program> [--tree DIR] [--home DIR] [--out FILE] [--trace FILE]');
    process.exit(2);
  }
  opts.program = resolve(rest[0]);
  opts.tree = resolve(opts.tree);
  if (opts.home) opts.home = resolve(opts.home);
  return opts;
}

// Run time of all the process's threads in ms, from the scheduler's nanosecond
// counters: what a pass costs the program whatever else the machine is doing.
function runTimeMs(pid) {
  let ns = 0;
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        ns += Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      } catch (_) { /* the thread ended */ }
    }
  } catch (_) {
    return NaN;
  }
  return ns / 1e6;
}

// Busy time of the page's main thread in ms (tasks: script, style, layout, paint).
async function pageBusyMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const m = metrics.find((x) => x.name === 'TaskDuration');
  return m ? m.value * 1000 : NaN;
}

// Collects every measure and bridge request of the page, also those the page
// replaces later (it keeps only the latest of each name), and wakes the waiters.
function installObserver() {
  const bench = { measures: [], requests: [], waiters: [] };
  window.__pageBench = bench;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.entryType === 'measure' && e.name.startsWith('qv-')) {
        bench.measures.push({ name: e.name, start: e.startTime, duration: e.duration, detail: e.detail });
      } else if (e.entryType === 'resource' && e.name.endsWith('/bridge/call')) {
        bench.requests.push({
          start: e.startTime, requestStart: e.requestStart, responseStart: e.responseStart,
          responseEnd: e.responseEnd, bodySize: e.decodedBodySize, encodedSize: e.encodedBodySize,
        });
      }
    }
    bench.waiters = bench.waiters.filter((check) => !check());
  }).observe({ entryTypes: ['measure', 'resource'] });
}

// The measures of the file-search pass whose last key was pressed at `key`, once
// its rows are painted; null after the timeout. Waits without polling the page.
function passOf({ key, timeoutMs }) {
  const bench = window.__pageBench;
  const find = () => {
    const m = bench.measures;
    const keyToFiles = m.find((e) => e.name === 'qv-key-to-files' && e.start === key);
    if (!keyToFiles) return null;
    const p = keyToFiles.detail.pass;
    const pick = (name) => m.find((e) => e.name === name && e.detail && e.detail.pass === p);
    const call = pick('qv-files-call');
    const req = bench.requests
      .filter((r) => r.start >= call.start - 0.01)
      .sort((a, b) => a.start - b.start)[0] || null;
    return {
      pass: p, keyToFiles, routeToFiles: pick('qv-route-to-files'), call, render: pick('qv-files-render'), req,
      rows: document.querySelectorAll('#result-list .row').length,
      icons: document.querySelectorAll('#result-list .row-file img').length,
    };
  };
  return new Promise((resolve) => {
    const check = () => {
      const found = find();
      if (found) resolve(found);
      return Boolean(found);
    };
    if (check()) return;
    bench.waiters.push(check);
    setTimeout(() => resolve(null), timeoutMs);
  });
}

// Types like a person: 80 to 150 ms between keys (below the debounce, so one pass
// per query), from a fixed sequence so runs compare.
let seed = 12345;
function keyGap() {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return 80 + (seed % 71);
}

async function typeKeys(page, text) {
  for (const ch of text) {
    await page.keyboard.type(ch);
    await sleep(keyGap());
  }
}

async function clearField(page) {
  await page.locator('#search-input').fill('');
  // The close animation ends 320 ms after the close began.
  await sleep(DEBOUNCE_MS + 500);
}

// CPU figures cover the last key and its pass: the earlier keys only restart the
// debounce.
async function runQuery(page, text, cost) {
  await clearField(page);
  const chars = [...text];
  await typeKeys(page, chars.slice(0, -1).join(''));
  const before = cost ? { program: runTimeMs(cost.pid), page: await pageBusyMs(cost.cdp) } : null;
  await typeKeys(page, chars.at(-1));
  const key = await page.evaluate(() => performance.getEntriesByName('qv-input', 'mark').at(-1).startTime);
  const pass = await page.evaluate(passOf, { key, timeoutMs: 15000 });
  if (pass && before) {
    pass.programCpuMs = runTimeMs(cost.pid) - before.program;
    pass.pageBusyMs = await pageBusyMs(cost.cdp) - before.page;
  }
  return pass;
}

// Records a Chromium trace until stopTrace; its events collect in the array returned.
async function startTrace(cdp) {
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  await cdp.send('Tracing.start', {
    traceConfig: { includedCategories: ['devtools.timeline', 'blink', 'blink.user_timing', 'cc', 'v8', 'toplevel', 'disabled-by-default-devtools.timeline'] },
    transferMode: 'ReportEvents',
  });
  return events;
}

async function stopTrace(cdp) {
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
}

// Self time of the renderer main thread's trace events by name: what the page's
// thread did (script, style, layout, paint, parsing, idle tasks) over the trace.
function printMainThreadTime(events, count = 25) {
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain');
  if (!main) return;
  const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Each event's own time is its duration less that of the events directly inside it.
  const self = new Map();
  const open = [];
  for (const e of own) {
    while (open.length && open.at(-1).end <= e.ts) open.pop();
    if (open.length) self.set(open.at(-1).name, self.get(open.at(-1).name) - e.dur / 1000);
    self.set(e.name, (self.get(e.name) || 0) + e.dur / 1000);
    open.push({ name: e.name, end: e.ts + e.dur });
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.error(`\npage main thread, self time by trace event (${total.toFixed(0)} ms over ${QUERIES.length} queries):`);
  [...self].sort((a, b) => b[1] - a[1]).slice(0, count).forEach(([name, ms]) => {
    console.error(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
  });
}

const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1).padStart(7) : '      -');

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (!existsSync(opts.program)) throw new Error(`${opts.program} does not exist`);
  if (!existsSync(opts.tree)) throw new Error(`${opts.tree} does not exist (scripts/run-bench makes it)`);
  const tmp = mkdtempSync(join(tmpdir(), 'quorvane-pagebench-'));
  const home = opts.home || join(tmp, 'home');
  mkdirSync(home, { recursive: true });

  let program = null;
  let browser = null;
  try {
    console.error(`page_latency: starting ${opts.program} over ${opts.tree} (HOME ${home})`);
    program = await startProgram(opts.program, opts.tree, home);
    const ready = await waitIndexReady(program, opts.readyTimeoutMs);
    console.error(`  index ready: ${ready.status.count} entries after ${(ready.ms / 1000).toFixed(1)} s`);
    await waitQuiet(program.proc.pid);

    browser = await launchBrowser();
    const page = await browser.context.newPage();
    await page.goto(program.url);
    await page.waitForSelector('body[data-ready="true"]');
    await page.waitForFunction(() => document.getElementById('search-input').placeholder === '');
    await page.evaluate(installObserver);
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const cost = { pid: program.proc.pid, cdp };
    for (const q of WARMUP) {
      if (!await runQuery(page, q)) {
        throw new Error(`no timing measures for "${q}": is the page in the program current (rebuild the program)?`);
      }
    }

    const passes = [];
    const missing = [];
    const traceEvents = opts.trace ? await startTrace(cdp) : null;
    for (const q of QUERIES) {
      const p = await runQuery(page, q, cost);
      if (!p) { missing.push(q); continue; }
      const r = p.req;
      passes.push({
        query: q,
        rows: p.rows,
        icons: p.icons,
        routeToPaintedMs: p.routeToFiles.duration,
        keyToPaintedMinusDebounceMs: p.keyToFiles.duration - DEBOUNCE_MS,
        beforeSearchCallMs: p.call.start - p.routeToFiles.start,
        searchCallMs: p.call.duration,
        serverMs: r ? r.responseStart - r.requestStart : NaN,
        transferMs: r ? r.responseEnd - r.responseStart : NaN,
        parseMs: r ? p.call.start + p.call.duration - r.responseEnd : NaN,
        answerBytes: r ? r.bodySize : NaN,
        answerBytesOnWire: r ? r.encodedSize : NaN,
        renderToPaintedMs: p.render.duration,
        programCpuMs: p.programCpuMs,
        pageBusyMs: p.pageBusyMs,
      });
    }
    if (traceEvents) {
      await stopTrace(cdp);
      writeFileSync(opts.trace, JSON.stringify({ traceEvents }));
      printMainThreadTime(traceEvents);
    }
    const load = loadavg();

    const keys = [
      ['routeToPaintedMs', 'debounce fired -> rows painted'],
      ['keyToPaintedMinusDebounceMs', 'last key -> rows painted, less 200 ms'],
      ['beforeSearchCallMs', '  route -> SearchFiles asked (instant answers)'],
      ['searchCallMs', '  SearchFiles asked -> answer parsed'],
      ['serverMs', '    request sent -> first byte (program)'],
      ['transferMs', '    first byte -> last byte'],
      ['parseMs', '    last byte -> answer parsed (JSON)'],
      ['renderToPaintedMs', '  answer -> rows painted (DOM, layout, paint)'],
      ['programCpuMs', 'CPU: program, all threads, last key to painted'],
      ['pageBusyMs', 'CPU: page main thread, last key to painted'],
    ];
    const summary = {};
    console.log(`\npage_latency: ${passes.length} file-search passes over ${ready.status.count} entries; `
      + `load average ${load.map((x) => x.toFixed(2)).join(' ')} on ${cpus().length} cores`);
    console.log(`${'ms'.padEnd(48)} median     p90     max`);
    for (const [key, label] of keys) {
      summary[key] = stats(passes.map((p) => p[key]));
      const s = summary[key];
      console.log(`${label.padEnd(48)}${fmt(s.median)} ${fmt(s.p90)} ${fmt(s.max)}`);
    }
    summary.rows = stats(passes.map((p) => p.rows));
    summary.answerBytes = stats(passes.map((p) => p.answerBytes));
    summary.answerBytesOnWire = stats(passes.map((p) => p.answerBytesOnWire));
    console.log(`rows per pass: median ${summary.rows.median}; answer median ${summary.answerBytes.median} bytes, `
      + `${summary.answerBytesOnWire.median} on the wire`);
    if (missing.length) console.log(`no painted file rows for: ${missing.join(', ')}`);
    console.log('\nper query (route -> painted ms, rows):');
    for (const p of passes) console.log(`  ${p.query.padEnd(22)} ${fmt(p.routeToPaintedMs)}  ${p.rows}`);

    mkdirSync(dirname(opts.out), { recursive: true });
    writeFileSync(opts.out, JSON.stringify({
      program: opts.program, tree: opts.tree, entries: ready.status.count,
      indexReadyMs: ready.ms, loadAverage: load, cores: cpus().length, debounceMs: DEBOUNCE_MS,
      passes: passes.length, summary, missing, perPass: passes,
    }, null, 2) + '\n');
    console.log(`\nwritten ${opts.out}`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (program) await program.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error('page_latency:', err.message || err);
  process.exit(1);
});
